/*
 * Defines the two constants and joins them with a single space.
 */
#include "engine/core/Core.Version.h"

const char* const ProductName = "Brackenwold Palinor";
const char* const ProductVersion = "26.10";

std::string ProductNameAndVersion() { return std::string(ProductName) + " " + ProductVersion; }
