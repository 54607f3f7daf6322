// fromXmlFile on arbitrary bytes written to a file; the first byte picks the mode.
#include "AArray.h"

#include <QByteArray>
#include <QFile>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {
// Path of the single input file, set once in LLVMFuzzerInitialize and overwritten by each run.
QString path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/uvc-fuzz-xml-XXXXXX";
    if (!mkdtemp(&dir[0]))
        abort();
    path = QString::fromStdString(dir) + QStringLiteral("/input.xml");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        abort();
    // Byte 0 is the mode flag, so only bytes 1 onward reach the file; close flushes them before
    // fromXmlFile reads the path back.
    file.write(reinterpret_cast<const char*>(data) + 1, qint64(size - 1));
    file.close();
    // Only bit 0 of the first byte picks the mode, so 0x02 and 0x00 run the same way.
    const AArray tree = AArray::fromXmlFile(path, data[0] & 1);
    AArray::toJson(tree);
    return 0;
}
