// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/CommandLine.h"

#include "tools/ToolError.h"

#include <algorithm>

// Sorts a subcommand's words into flags, options with values and operands in one pass of the
// constructor; afterwards the object only answers questions. Has and Value look up what was
// stored, while ExpectOperands has to run before a command indexes Operands(), as nothing else
// checks their number. Errors go through Fail, which needs m_Command, so the command is stored
// before parsing starts.
CCommandLine::CCommandLine(std::string command, std::vector<std::string> words,
                           std::initializer_list<std::string_view> options)
    : m_Command(std::move(command)) {
    // The operands are gathered at the front of words, each moved at most
    // once, and words becomes the list of them: no copy of any.
    bool operandsOnly = false;
    // Never greater than i, so a move to the front cannot overwrite a word still to be read.
    std::size_t operands = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // A lone "-" is too short to be an option and stays an operand; so does an empty word.
        if (operandsOnly || word.size() < 2 || word[0] != '-') {
            // Moving a string onto itself could lose its text.
            if (operands != i)
                words[operands] = std::move(words[i]);
            ++operands;
        } else if (word == "--") {
            operandsOnly = true;
        } else if (word == "--help" || word == "-h") {
            m_Options.push_back("--help"); // every command takes both
        } else if (std::find(options.begin(), options.end(), word) != options.end()) {
            m_Options.push_back(word);
        } else {
            // An option listed as "--name=" takes a value: --name VALUE or --name=VALUE.
            const std::size_t equals = word.find('=');
            // Without '=' the position is npos and the name is the whole word; "--kind=a=b" gives
            // the name "--kind" and the value "a=b".
            const std::string name = word.substr(0, equals);
            if (std::find(options.begin(), options.end(), name + "=") == options.end())
                Fail("unknown option " + word);
            if (equals == std::string::npos && i + 1 == words.size())
                Fail("option " + name + " needs a value");
            // The next word is taken whatever it looks like, even "--", and ++i keeps the loop
            // from reading it again.
            m_Values.emplace_back(name, equals == std::string::npos ? words[++i]
                                                                    : word.substr(equals + 1));
        }
    }
    words.resize(operands);
    m_Operands = std::move(words);
}

bool CCommandLine::Has(std::string_view option) const {
    return std::find(m_Options.begin(), m_Options.end(), option) != m_Options.end();
}

std::optional<std::string> CCommandLine::Value(std::string_view option) const {
    // Searched backwards so that the last one given wins.
    for (auto it = m_Values.rbegin(); it != m_Values.rend(); ++it)
        if (it->first == option)
            return it->second;
    return std::nullopt;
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
