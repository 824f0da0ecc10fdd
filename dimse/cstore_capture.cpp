#include "dimse/cstore_capture.h"

#include "account/entry_text.h"
#include "account/log_entry.h"
#include "dicom/file.h"
#include "support/output_file.h"
#include "support/run_names.h"

#include <ostream>

std::string cstoreFileStem(const std::string& sopInstanceUid) {
    if (sopInstanceUid.empty()) return "1";
    std::string name = sopInstanceUid;
    for (char& c : name) {
        if (!((c >= '0' && c <= '9') || c == '.')) c = '_';
    }
    return name;
}

std::string SaveCStoreDataSet(const DcmDataSet& dataSet, DcmTransferSyntax syntax) {
    std::string sopClass, sopInstance;
    dataSet.getString(0x00080016, VR_UI, sopClass);
    dataSet.getString(0x00080018, VR_UI, sopInstance);
    const std::string stem = cstoreFileStem(sopInstance);
    const std::string plain = stem + ".dcm";
    StagedFile file;
    if (!file.open()) {
        reportFileFailure(plain, file.reason());
        return std::string();
    }
    bool written;
    {
        StagedFileBuf buffer(file);
        std::ostream out(&buffer);
        written = writePart10(out, DcmFileMeta(sopClass, sopInstance, syntax), dataSet);
    }
    if (!written) {
        reportFileFailure(plain, file.reason().empty() ? "the data set cannot be encoded" : file.reason());
        return std::string();
    }
    std::string name;
    const StagedFile::Placed placed = file.place(stem, ".dcm", true, name);
    if (placed == StagedFile::Placed::Failed) {
        reportFileFailure(plain, file.reason());
        return std::string();
    }
    if (placed != StagedFile::Placed::New || name == plain || sopInstance.empty()) return std::string();
    if (file.earlierHeldOther())
        return entry_text::kSavedAs + name + ": a data set with this SOP Instance UID saved earlier holds other content\r\n";
    // Only the names handed out in this run, in another working directory, moved it on.
    if (!nameHeld(plain)) return std::string();
    return entry_text::kSavedAs + name + ": " + plain + " is taken by a file this run did not write\r\n";
}
