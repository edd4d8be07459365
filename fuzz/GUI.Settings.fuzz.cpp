// The desktop program's readers of outside input: palinx.ini (any text a user or another program
// left there) and the single-instance message (any bytes a local process sends).
#include <cstddef>
#include <cstdint>
#include <string>

#include "gui/GUI.Settings.h"
#include "gui/platform/AppInstance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TSettings settings;
  settings.ReadIniText(text);
  TSettings again;
  again.ReadIniText(settings.ToIniText());
  if (again.ToIniText() != settings.ToIniText()) __builtin_trap();
  const QStringList list = DecodeArgList(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  (void)EncodeArgList(list);
  return 0;
}
