#include "document/SafeSave.h"

#include "document/ImageFile.h"
#include "framework/File.h"

// Placeholder until the atomic save lands: writes in place.
void SaveImageFile(const std::string& path, const CBankArray& banks) {
    CFile file(path,
               CFile::modeWrite | CFile::modeCreate | CFile::modeNoTruncate | CFile::typeBinary);
    std::vector<std::uint8_t> bytes = ComposeImage({}, banks);
    file.Write(bytes.data(), bytes.size());
    file.Close();
}
