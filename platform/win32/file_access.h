// Win32 only: who besides velomar's own account may read or change a file, from the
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

// The first account other than `self` and the system's own (SYSTEM,
// Administrators, TrustedInstaller) that `dacl` lets change the file or
// directory: write or append (in a directory: add files or folders),
// delete it or what it holds, change its access list or owner, or the
// generic rights holding these; by name, empty when there is none. A null
// list lets everyone in ("Everyone"). Skips and weighs entries as
// OtherReader does.
std::string OtherWriter(const ACL* dacl, PSID self);

// True when `owner` is `self` or one of the system's own accounts (SYSTEM,
// Administrators, TrustedInstaller).
bool TrustedOwner(PSID owner, PSID self);

// The account's name ("DOMAIN\name"), or the SID's text.
std::string NameOf(PSID sid);

// The SID of the account this process runs as, in `buffer`.
PSID ProcessUser(std::string& buffer);

}  // namespace platform::win32
