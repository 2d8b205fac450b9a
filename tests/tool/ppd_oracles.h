// Two independent readers of a PPD file, for checking what the insertion editor wrote:
// CUPS's own PPD reader (libcups) and the raster filter's parser (filter/ppd_file.h,
// filter/job_settings.h). Each gives the file's statements as comparable records.
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "filter/ppd_file.h"

namespace ZavTest {

// (main keyword, option keyword, value), sorted.
using PPDRecord = std::tuple<std::string, std::string, std::string>;

// Every attribute CUPS's reader keeps; nullopt (and a test failure) when it refuses the file.
inline std::optional<std::vector<PPDRecord>> CupsAttributes(const std::string& path)
{
    ppd_file_t* ppd = ppdOpenFile(path.c_str());
    if (!ppd) {
        int line = 0;
        const ppd_status_t status = ppdLastError(&line);
        ADD_FAILURE() << "CUPS refuses " << path << ": " << ppdErrorString(status) << " on line " << line;
        return std::nullopt;
    }
    std::vector<PPDRecord> records;
    for (int i = 0; i < ppd->num_attrs; ++i) {
        const ppd_attr_t* attribute = ppd->attrs[i];
        records.emplace_back(attribute->name, attribute->spec, attribute->value ? attribute->value : "");
    }
    ppdClose(ppd);
    std::sort(records.begin(), records.end());
    return records;
}

// The value CUPS's reader gives for keyword and option, or nullopt.
inline std::optional<std::string> CupsValue(const std::string& path, const std::string& keyword,
                                            const std::string& option)
{
    ppd_file_t* ppd = ppdOpenFile(path.c_str());
    if (!ppd)
        return std::nullopt;
    std::optional<std::string> value;
    if (ppd_attr_t* attribute = ppdFindAttr(ppd, keyword.c_str(), option.c_str()))
        value = attribute->value ? attribute->value : "";
    ppdClose(ppd);
    return value;
}

// Every statement the filter's parser keeps; nullopt (and a test failure) when it
// refuses the file.
inline std::optional<std::vector<PPDRecord>> DriverStatements(const std::string& path)
{
    try {
        const Kelpwood::PPDFile file(path);
        std::vector<PPDRecord> records;
        for (const auto& [keyword, statement] : file)
            records.emplace_back(keyword, statement.OptionKeyword(), statement.Value().Text());
        std::sort(records.begin(), records.end());
        return records;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the filter's parser refuses " << path << ": " << e.what();
        return std::nullopt;
    }
}

// The records whose main keyword is not keyword.
inline std::vector<PPDRecord> Without(std::vector<PPDRecord> records, const std::string& keyword)
{
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [&](const PPDRecord& r) { return std::get<0>(r) == keyword; }),
                  records.end());
    return records;
}

}  // namespace ZavTest

#pragma GCC diagnostic pop
