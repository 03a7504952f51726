// velomar's usage text.
#pragma once

#include <string>

namespace mailer {

std::string UsageText();

}  // namespace mailer
