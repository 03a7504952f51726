// Win32 only: who besides velomar's own account may read a file, from the
// file's access list. Kept apart so that tests can hand it access lists of
// their own (under Wine every file's list is made from its Unix mode).
#pragma once

#include <windows.h>

#include <string>

namespace platform::win32 {

// The first account that `dacl` lets read or change the file (read data,
// write data, change its access list or owner, or the generic rights
// holding these) other than `self`, SYSTEM and Administrators, by name
// ("DOMAIN\name", or the SID's text); empty when there is none. A null
// list lets everyone in ("Everyone"). Entries that only pass to children
// are skipped; denying entries are not weighed, so an allowing entry is
// refused even behind one that denies.
std::string OtherReader(const ACL* dacl, PSID self);

// The SID of the account this process runs as, in `buffer`.
PSID ProcessUser(std::string& buffer);

}  // namespace platform::win32
