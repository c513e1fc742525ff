// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/MappedImage.h"

#include "document/core/ImageFile.h"
#include "document/core/RamImage.h"
#include "framework/core/FileException.h"
#include "tools/FileReader.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The mapping the guard covers, and whether it had to fill a part of it.
std::uint8_t* volatile g_Start = nullptr;
std::uint8_t* volatile g_End = nullptr;
volatile std::sig_atomic_t g_Lost = 0;

void OnBusError(int, siginfo_t* info, void*) {
    auto* at = static_cast<std::uint8_t*>(info->si_addr);
    std::uint8_t* const start = g_Start;
    std::uint8_t* const end = g_End;
    if (start && at >= start && at < end) {
        // From the failed page on, zero pages: the read that faulted goes on
        // and the loss is reported once the scan is over.
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        auto* from = reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(at) & ~(page - 1));
        if (::mmap(from, static_cast<std::size_t>(end - from), PROT_READ,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            g_Lost = 1;
            return;
        }
    }
    // Not ours to mend: end as SIGBUS would have ended the program.
    ::signal(SIGBUS, SIG_DFL);
    ::raise(SIGBUS);
}

void InstallGuard() {
    static const bool installed = [] {
        struct sigaction action = {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, nullptr) == 0;
    }();
    (void)installed;
}

} // namespace

bool CMappedImage::Map(const std::string& path) {
    Unmap();
    struct stat st;
    OpenRegularFile(m_File, path, st);
    CheckCompleteImage(path, static_cast<std::uint64_t>(st.st_size));
    m_Size = static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), RamLayout::kImageFullSize));
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    m_Mapped = (m_Size + page - 1) / page * page;
    InstallGuard();
    void* start = ::mmap(nullptr, m_Mapped, PROT_READ, MAP_PRIVATE, m_File.GetHandle(), 0);
    if (start == MAP_FAILED) {
        m_File.Close();
        m_Size = m_Mapped = 0;
        return false;
    }
    m_Start = static_cast<const std::uint8_t*>(start);
    g_Lost = 0;
    g_End = static_cast<std::uint8_t*>(start) + m_Mapped;
    g_Start = static_cast<std::uint8_t*>(start);
    return true;
}

void CMappedImage::Check() const {
    if (!g_Lost)
        return;
    const std::string& path = m_File.GetFilePath();
    struct stat st;
    if (::fstat(m_File.GetHandle(), &st) != 0)
        throw CFileException(CFileException::Operation::Read, path, errno);
    // Cut short: say what it is now. Still whole, the disk failed a page.
    if (static_cast<std::uint64_t>(st.st_size) < m_Size) {
        CheckCompleteImage(path, static_cast<std::uint64_t>(st.st_size));
        throw CFileException(CFileException::Operation::Read, path,
                             std::string("the file changed while it was read"));
    }
    throw CFileException(CFileException::Operation::Read, path, EIO);
}

void CMappedImage::Unmap() noexcept {
    if (m_Start) {
        g_Start = nullptr;
        g_End = nullptr;
        ::munmap(const_cast<std::uint8_t*>(m_Start), m_Mapped);
        m_Start = nullptr;
    }
    m_Size = m_Mapped = 0;
    try {
        m_File.Close();
    } catch (...) {
        // Closing a descriptor only read from loses nothing.
    }
}
