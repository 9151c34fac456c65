// Compiled only to make the precompiled GoogleTest headers that every test
// binary reuses (tests/CMakeLists.txt).
