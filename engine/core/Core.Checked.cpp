/*
 * Throws EArithOverflow with the name of the operation that failed.
 */
#include "engine/core/Core.Checked.h"

#include <string>

void RaiseOverflow(const char* what) { throw EArithOverflow(std::string("Arithmetic overflow in ") + what); }
