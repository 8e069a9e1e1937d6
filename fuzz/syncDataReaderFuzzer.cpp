// libFuzzer target: the sync data file reader and the disable directive
// parser take any bytes. Whatever the input, they either succeed or throw
// the module's typed error; they never crash and never allocate more than a
// record may hold (libFuzzer's -rss_limit_mb catches an allocation that
// follows a hostile size field).

#include "sync/syncActions.h"
#include "sync/syncData.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        std::istringstream in(bytes);
        try {
            syncdata::RemoteSyncData remote;
            syncdata::readSyncDataHeader(in, remote);
            std::vector<uint8_t> record;
            std::string name;
            while (in.peek() != std::char_traits<char>::eof()) {
                syncdata::readNulString(in, name, "compressed filename");
                syncdata::readCompressedData(in, record);
                syncdata::CompressedDataPlace place;
                syncdata::skipCompressedData(in, place);
                syncdata::readSkippedData(in, place, record);
            }
        } catch (const syncdata::Exception&) {
        }
    }
    {
        std::istringstream in(bytes);
        std::ostringstream errors;
        syncdata::DisableActionList list;
        syncdata::parseDisableDirectives(in, errors, list);
    }
    return 0;
}
