#include "usb/model_table.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <memory>

// The PPD reading calls of libcups are marked deprecated; they are what reads a PPD's
// model and product names here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>

namespace Kelpwood {

namespace {

struct PPDCloser {
    void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};

// A ppd-name comes from the server: it may only name a file inside the model folder.
bool StaysInFolder(const std::string& name)
{
    if (name.empty() || name[0] == '/')
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2)
            return false;
        start = end + 1;
    }
    return true;
}

bool IsReadableFile(const std::string& path)
{
    struct stat info {};
    return ::access(path.c_str(), R_OK) == 0 && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

ModelTable BuildModelTable(const std::string& modelFolder, const std::vector<std::string>& ppdNames,
                           const QueueLog& log)
{
    ModelTable table;
    for (const std::string& name : ppdNames) {
        const std::string path = modelFolder + "/" + name;
        if (!StaysInFolder(name) || !IsReadableFile(path))
            continue;
        const std::unique_ptr<ppd_file_t, PPDCloser> ppd(ppdOpenFile(path.c_str()));
        if (!ppd) {
            log(LOG_WARNING, "Unable to parse PPD: " + name);
            continue;
        }
        if (ppd->modelname)
            table[NormaliseModelName(ppd->modelname)] = name;
        for (ppd_attr_t* product = ppdFindAttr(ppd.get(), "Product", nullptr); product;
             product = ppdFindNextAttr(ppd.get(), "Product", nullptr)) {
            if (product->value)
                table[NormaliseModelName(product->value)] = name;
        }
    }
    return table;
}

}  // namespace Kelpwood

#pragma GCC diagnostic pop
