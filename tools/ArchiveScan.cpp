// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/ArchiveScan.h"

#include "archive/engine/FileReader.h"
#include "document/core/ImageFile.h"
#include "base/FileException.h"
#include "tools/Commands.h"
#include "tools/ProcessPool.h"

#include <cstdio>

namespace ArchiveWalk {

// The lambda runs before the delegated constructor's body, so skipped files are printed ahead of
// the errors. Only the errors count towards m_Failed; a skipped file alone leaves it false.
CPrinter::CPrinter(const CImageList& list) : CPrinter([&] {
    for (const std::string& skipped : list.skipped)
        PrintError(skipped);
    return list.errors;
}()) {}

CPrinter::CPrinter(const std::vector<std::string>& listErrors) {
    for (const std::string& error : listErrors)
        PrintError(error);
    m_Failed = !listErrors.empty();
}

// Prints what is still held if Finish was not called; after Finish the buffer is empty.
CPrinter::~CPrinter() {
    PrintOut(m_Out);
}

void CPrinter::Take(std::string_view text, std::string_view error) {
    constexpr std::size_t kBuffer = 64 * 1024;
    if (!error.empty()) {
        // Earlier files' text must leave both m_Out and stdio's buffer before the error is
        // printed, or the error would appear ahead of it.
        PrintOut(m_Out);
        m_Out.clear();
        std::fflush(stdout);
        PrintError(std::string(error));
        m_Failed = true;
    }
    if (text.empty())
        return;
    m_Matched = true;
    // With 60 KiB held, a 10 KiB text prints the 60 and is then held itself; a 70 KiB text is
    // printed directly, after what was held.
    if (m_Out.size() + text.size() > kBuffer) {
        PrintOut(m_Out);
        m_Out.clear();
        if (text.size() > kBuffer)
            return PrintOut(text);
    }
    m_Out += text;
}

bool CPrinter::Finish() {
    PrintOut(m_Out);
    m_Out.clear();
    return m_Failed;
}

int CPrinter::MatchStatus() {
    // An error outranks a match: the status is 2 even when m_Matched is set.
    if (Finish())
        return 2;
    return m_Matched ? 0 : 1;
}

void PrepareReader(CFileReader& reader, std::size_t count) {
    // Up to this many files, each is read as its first page and then the rest.
    constexpr std::size_t kFirstPageFirstUpTo = 4096;
    // The limit is inclusive: 4096 files turn this on, 4097 turn it off.
    reader.SetFirstPageFirst(count <= kFirstPageFirstUpTo);
}

void ScanAll(const CImageList& list,
             const std::function<std::string(std::size_t, const CImageView&)>& scan,
             CPrinter& printer) {
    const std::vector<std::string>& files = list.files;
    CFileReader reader; // each worker process has its own copy
    PrepareReader(reader, files.size());
    CProcessPool::Run(
        files.size(), WorkerCount(files.size()),
        [&](std::size_t i, std::string& text, std::string& error) {
            try {
                const CImageView image(
                    reader.Read(files[i], RamLayout::kImageFullSize, list.regular[i]));
                // Must come before scan: a throw here leaves text empty and fills error instead.
                CheckCompleteImage(files[i], image.GetSize());
                text = scan(i, image);
            } catch (const CFileException& e) {
                error = e.what();
            }
        },
        [&](std::size_t, std::string_view text, std::string_view error) {
            printer.Take(text, error);
        });
}

bool PrintByFile(const CImageList& list, const std::vector<std::string>& texts,
                 const std::vector<std::string>& readErrors) {
    CPrinter printer(list);
    // readErrors needs an entry for each text, empty where the read succeeded.
    for (std::size_t i = 0; i < texts.size(); ++i)
        printer.Take(texts[i], readErrors[i]);
    return printer.Finish();
}

} // namespace ArchiveWalk
