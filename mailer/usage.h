// velomar's usage text and version.
#pragma once

#include <string>

namespace mailer {

std::string UsageText();
// "velomar VERSION", the version the program was built as.
std::string VersionText();

}  // namespace mailer
