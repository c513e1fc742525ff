// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/FileException.h"

#include <cstring>

namespace {

// Builds the finished message when the exception is made, so what() only returns a stored string
// and cannot fail. The errno constructor delegates to the one taking a reason, which picks the
// wording by operation and uses Verb for the ordinary case.
const char* Verb(CFileException::Operation operation) {
    using Op = CFileException::Operation;
    switch (operation) {
    case Op::Open:
        return "Cannot open";
    case Op::Read:
        return "Cannot read";
    case Op::Write:
        return "Cannot write";
    case Op::Seek:
        return "Cannot seek in";
    case Op::Flush:
        return "Cannot flush";
    case Op::Close:
        return "Cannot close";
    case Op::Rename:
        return "Cannot replace";
    case Op::Remove:
        return "Cannot remove";
    case Op::Format:
        return "Cannot load";
    case Op::Written:
        break;
    }
    return "Cannot access";
}

} // namespace

CFileException::CFileException(Operation operation, std::string path, int error)
    : CFileException(operation, std::move(path), std::string(std::strerror(error))) {
    // The delegated constructor has set this to 0, its value for errors without an errno, so the
    // code is stored afterwards.
    m_Error = error;
}

CFileException::CFileException(Operation operation, std::string path, std::string reason)
    : m_Operation(operation), m_Path(std::move(path)), m_Error(0), m_Reason(std::move(reason)) {
    // The reason continues the sentence here: path "a.kx" and reason "is incomplete" give "a.kx is
    // incomplete."
    if (m_Operation == Operation::Format)
        m_Message = m_Path + " " + m_Reason + ".";
    else if (m_Operation == Operation::Written)
        m_Message = m_Path + " was written, but is not yet known to be on disk: " + m_Reason + ".";
    else
        m_Message = std::string(Verb(m_Operation)) + " " + m_Path + ": " + m_Reason + ".";
}
