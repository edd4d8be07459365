// The product's name and version, as the programs print them and outputs record them.
#pragma once

#include <string>

extern const char* const ProductName;     // "Brackenwold Palinor"
extern const char* const ProductVersion;  // "26.10"

// "Brackenwold Palinor 26.10"
std::string ProductNameAndVersion();
