#include "tools/Commands.h"

#include "document/ImageFile.h"
#include "framework/FileException.h"
#include "tools/FileReader.h"
#include "tools/ImageView.h"
#include "tools/ItemAddress.h"
#include "tools/Latin1.h"
#include "tools/ToolError.h"
#include "tools/WorkPool.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <optional>
#include <regex>
#include <sys/stat.h>

namespace {

// Case-insensitive matching for Latin-1 names, not only for ASCII.
struct Latin1RegexTraits : std::regex_traits<char> {
    char translate_nocase(char c) const {
        return static_cast<char>(Latin1::kFold[static_cast<unsigned char>(c)]);
    }
};
using Latin1Regex = std::basic_regex<char, Latin1RegexTraits>;

class Matcher {
public:
    Matcher(std::string pattern, bool regex) {
        if (regex) {
            try {
                m_Regex.emplace(pattern, std::regex::ECMAScript | std::regex::icase |
                                             std::regex::nosubs | std::regex::optimize);
            } catch (const std::regex_error& e) {
                throw CToolError("find: invalid regular expression " + Latin1::Quoted(pattern) +
                                 ": " + e.what());
            }
        }
        for (char& c : pattern)
            c = static_cast<char>(Latin1::kFold[static_cast<unsigned char>(c)]);
        m_Folded = std::move(pattern);
    }

    bool Matches(std::string_view name) const {
        if (m_Regex)
            return std::regex_search(name.begin(), name.end(), *m_Regex);
        if (m_Folded.size() > name.size())
            return false;
        char folded[32];
        const std::size_t size = std::min(name.size(), sizeof folded);
        for (std::size_t i = 0; i < size; ++i)
            folded[i] = static_cast<char>(Latin1::kFold[static_cast<unsigned char>(name[i])]);
        return std::string_view(folded, size).find(m_Folded) != std::string_view::npos;
    }

private:
    std::optional<Latin1Regex> m_Regex;
    std::string m_Folded;
};

bool HasImageExtension(std::string_view name) {
    if (name.size() < 3)
        return false;
    const std::string_view ext = name.substr(name.size() - 3);
    return ext[0] == '.' && (ext[1] | 0x20) == 'k' && (ext[2] | 0x20) == 'x';
}

// Finds the images under a folder; symbolic links to folders are not
// followed, so a link cannot make the walk go round in circles.
void Walk(const std::string& folder, std::vector<std::string>& files,
          std::vector<std::string>& errors) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        errors.push_back(CFileException(CFileException::Operation::Open, folder, errno).what());
        return;
    }
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    std::vector<std::string> folders;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        unsigned char type = entry->d_type;
        const std::string path = prefix + std::string(name);
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        }
        if (type == DT_DIR)
            folders.push_back(path);
        else if (HasImageExtension(name))
            files.push_back(path);
    }
    ::closedir(dir);
    for (const std::string& sub : folders)
        Walk(sub, files, errors);
}

struct Result {
    std::string lines;
    std::string error;
};

} // namespace

int RunFind(const CCommandLine& line) {
    line.ExpectOperands(2, SIZE_MAX, "[--regex] PATTERN PATH...");
    std::string why;
    std::optional<std::string> pattern = Latin1::FromUtf8(line.Operands()[0], &why);
    if (!pattern)
        throw CToolError("find: the pattern " + why);
    const Matcher matcher(*pattern, line.Has("--regex"));

    std::vector<std::string> files, errors;
    for (std::size_t i = 1; i < line.Operands().size(); ++i) {
        const std::string& path = line.Operands()[i];
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            Walk(path, files, errors);
        else
            files.push_back(path); // named outright: searched whatever its name
    }
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());

    std::vector<Result> results(files.size());
    const std::size_t threads = CWorkPool::ThreadCount(files.size());
    std::vector<CFileReader> readers(threads);
    CWorkPool::Run(files.size(), threads, [&](std::size_t i, std::size_t worker) {
        const std::string& path = files[i];
        try {
            const CImageView image(readers[worker].Read(path));
            CheckCompleteImage(path, image.GetSize());
            for (const CItemAddress& item : CItemAddress::All()) {
                const std::string_view name = image.Name(item);
                if (!matcher.Matches(name))
                    continue;
                std::string& out = results[i].lines;
                out += path;
                out += ": ";
                out += item.ToString();
                out += ": ";
                Latin1::AppendUtf8(out, name);
                out += '\n';
            }
        } catch (const CFileException& e) {
            results[i].error = e.what();
        }
    });

    for (const std::string& error : errors)
        std::fprintf(stderr, "qor-tool: %s\n", error.c_str());
    bool matched = false, failed = !errors.empty();
    std::string out;
    for (const Result& result : results) {
        if (!result.error.empty()) {
            PrintOut(out);
            out.clear();
            std::fflush(stdout);
            std::fprintf(stderr, "qor-tool: %s\n", result.error.c_str());
            failed = true;
        }
        matched = matched || !result.lines.empty();
        out += result.lines;
    }
    PrintOut(out);
    return failed ? 2 : matched ? 0 : 1;
}
