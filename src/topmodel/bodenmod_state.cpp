// The soil model's section of the storage state file.

#include <cmath>
#include <cstdio>

#include "framework/diaglog.h"
#include "topmodel/bodenmod.h"

// Nothing reads the section yet (ReadTopmodelStorage ends the run first), and
// nothing is written to it.
void bodenmodellklasse::CheckStorageValue(double, const std::string&) {}

void bodenmodellklasse::StorageValueMismatch(const std::string& label, double controlValue, double storedValue) {
  log_ << "FATAL: error in storage file content reading " << label << ":\nvalue in actual control is:   "
       << controlValue << "\nbut value in storage file is: " << storedValue << "\nTarvel throws..." << "[end-entry]";
  throw 71;
}

void bodenmodellklasse::WriteTopmodelStorage() {}

// The section cannot be read yet: a run that asks to start from it ends as
// if the file held none, rather than start from a state it did not ask for.
void bodenmodellklasse::ReadTopmodelStorage() {
  log_ << "FATAL: error locking for the section soil_model in " << storageFileName_ << "[end-entry]";
  throw 71;
}
