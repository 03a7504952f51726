// The recipients in the order they are named to the server: from a list
// file (one address per line) or from the command line, last argument first.
#pragma once

#include <string>
#include <vector>

#include "platform/file.h"

namespace mailer {

// Each line of the list file at `path` that holds at least one character
// besides its line feed, unchanged. An unreadable file names no recipient.
std::vector<std::string> ListRecipients(const std::string& path);

// The same from a list that is open already, read from where it stands.
std::vector<std::string> ListRecipients(platform::File list);

// `recipients` from the last to the first.
std::vector<std::string> CommandLineRecipients(const std::vector<std::string>& recipients);

}  // namespace mailer
