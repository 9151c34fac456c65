#pragma once
// The close fault linked into the meteorological tests (close_fault.c).

#ifdef __cplusplus
extern "C" {
#endif

// The next fclose of a stream reading PATH closes it and returns EOF (EIO).
void closefault_fail_next_read_close(const char* path);

#ifdef __cplusplus
}
#endif
