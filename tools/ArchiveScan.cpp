// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/ArchiveScan.h"

#include "archive/engine/FileReader.h"
#include "document/core/ImageFile.h"
#include "framework/core/FileException.h"
#include "tools/Commands.h"
#include "tools/ProcessPool.h"

#include <algorithm>
#include <cstdio>

namespace ArchiveWalk {

CScanResult ScanAll(const std::vector<std::string>& files,
                    const std::function<std::string(std::size_t, const CImageView&)>& scan) {
    CFileReader reader; // each worker process has its own copy
    CScanResult result;
    CProcessPool::Run(
        files.size(), WorkerCount(files.size()),
        [&](std::size_t i, std::string& text, std::string& error) {
            try {
                const CImageView image(reader.Read(files[i]));
                CheckCompleteImage(files[i], image.GetSize());
                text = scan(i, image);
            } catch (const CFileException& e) {
                error = e.what();
            }
        },
        result.texts, result.errors);
    return result;
}

bool PrintByFile(const std::vector<std::string>& listErrors, const std::vector<std::string>& texts,
                 const std::vector<std::string>& readErrors) {
    for (const std::string& error : listErrors)
        PrintError(error);
    bool failed = !listErrors.empty();
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (!readErrors[i].empty()) {
            PrintOut(out);
            out.clear();
            std::fflush(stdout);
            PrintError(readErrors[i]);
            failed = true;
        }
        out += texts[i];
    }
    PrintOut(out);
    return failed;
}

int PrintMatches(const std::vector<std::string>& listErrors,
                 const std::vector<std::string>& matches,
                 const std::vector<std::string>& readErrors) {
    if (PrintByFile(listErrors, matches, readErrors))
        return 2;
    const bool matched = std::any_of(matches.begin(), matches.end(),
                                     [](const std::string& m) { return !m.empty(); });
    return matched ? 0 : 1;
}

bool PrintByFile(const CImageList& list, const std::vector<std::string>& texts,
                 const std::vector<std::string>& readErrors) {
    for (const std::string& skipped : list.skipped)
        PrintError(skipped);
    return PrintByFile(list.errors, texts, readErrors);
}

int PrintMatches(const CImageList& list, const std::vector<std::string>& matches,
                 const std::vector<std::string>& readErrors) {
    for (const std::string& skipped : list.skipped)
        PrintError(skipped);
    return PrintMatches(list.errors, matches, readErrors);
}

} // namespace ArchiveWalk
