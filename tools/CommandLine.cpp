#include "tools/CommandLine.h"

#include "tools/ToolError.h"

#include <algorithm>

CCommandLine::CCommandLine(std::string command, const std::vector<std::string>& words,
                           std::initializer_list<std::string_view> options)
    : m_Command(std::move(command)) {
    bool operandsOnly = false;
    for (const std::string& word : words) {
        if (operandsOnly || word.size() < 2 || word[0] != '-') {
            m_Operands.push_back(word);
        } else if (word == "--") {
            operandsOnly = true;
        } else if (word == "--help" ||
                   std::find(options.begin(), options.end(), word) != options.end()) {
            m_Options.push_back(word);
        } else {
            Fail("unknown option " + word);
        }
    }
}

bool CCommandLine::Has(std::string_view option) const {
    return std::find(m_Options.begin(), m_Options.end(), option) != m_Options.end();
}

void CCommandLine::ExpectOperands(std::size_t min, std::size_t max,
                                  std::string_view synopsis) const {
    const std::size_t count = m_Operands.size();
    if (count < min || count > max)
        Fail(std::string(count < min ? "too few" : "too many") + " arguments (usage: qor-tool " +
             m_Command + " " + std::string(synopsis) + ")");
}

void CCommandLine::Fail(const std::string& reason) const {
    throw CToolError(m_Command + ": " + reason + "; see 'qor-tool " + m_Command + " --help'");
}
