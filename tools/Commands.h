// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/Bank.h"
#include "tools/CommandLine.h"
#include "model/ItemAddress.h"

#include <memory>
#include <string>
#include <string_view>

// The subcommands. Each returns the exit status: 0 done, 1 a finding (verify),
// a difference (diff) or no match (find, dupes). Failures throw CToolError or
// CFileException and end with status 2.
int RunList(const CCommandLine& line);
int RunRename(const CCommandLine& line);
int RunImport(const CCommandLine& line);
int RunExport(const CCommandLine& line);
int RunCopy(const CCommandLine& line);
int RunSwap(const CCommandLine& line);
int RunNew(const CCommandLine& line);
int RunVerify(const CCommandLine& line);
int RunDiff(const CCommandLine& line);
int RunFind(const CCommandLine& line);
int RunFindSameAs(const CCommandLine& line);
int RunDupes(const CCommandLine& line);

// Shared by the subcommands.
std::unique_ptr<CBankArray> LoadBanks(const std::string& path);
void PrintOut(std::string_view text);
void PrintWarning(const std::string& message);
// "qor-tool: message" on stderr. Messages carry file names and echoed input
// raw; here, once, backslashes, control characters and bytes that are not
// UTF-8 are escaped (ItemName::EscapeText), so the line reads back exactly.
void PrintError(const std::string& message);
// Every name as list --csv prints it: the header item,name, then file order.
std::string NamesCsv(const CBankArray& banks);
// An item operand, or a CToolError naming it.
CItemAddress ParseItem(const std::string& text);
