#include "dimse/cstore_capture.h"

#include "dicom/file.h"
#include "account/logger.h"
#include "support/run_names.h"

std::string cstoreFileName(const std::string& sopInstanceUid) {
    if (sopInstanceUid.empty()) return uniqueNameInRun("1", ".dcm");
    std::string name = sopInstanceUid;
    for (char& c : name) {
        if (!((c >= '0' && c <= '9') || c == '.')) c = '_';
    }
    return name + ".dcm";
}

void SaveCStoreDataSet(const DcmDataSet& dataSet, DcmTransferSyntax syntax) {
    std::string sopClass, sopInstance;
    dataSet.getString(0x00080016, VR_UI, sopClass);
    dataSet.getString(0x00080018, VR_UI, sopInstance);
    const std::string name = cstoreFileName(sopInstance);
    DcmFile file(sopClass, sopInstance, syntax);
    file.open(name, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file.is_open()) {
        theLogger().print(1, "Failed to Save Dicomfile %s\r\n", name.c_str());
        return;
    }
    file.write(dataSet);
    file.close();
}
