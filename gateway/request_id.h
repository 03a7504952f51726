// The name of one telvo run in the operator's lines, so that the lines of
// one request can be told from those of the requests around it.
#pragma once

#include <cstdint>
#include <string>

namespace gateway {

// "<UTC date>T<UTC time>Z-<process id>", for example
// "20261201T091502Z-4242": no two runs on one machine share it, the change
// of daylight saving time included.
std::string MakeRequestId(std::int64_t unixSeconds, long processId);

}  // namespace gateway
