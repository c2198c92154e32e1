#ifndef VEXLOR_INTERFACE_UTILITY_PARAMFILECACHE_H
#define VEXLOR_INTERFACE_UTILITY_PARAMFILECACHE_H

#include <vexlor/interface/utility/ElementXML.h>

#include <memory>
#include <string>

namespace Vexlor {

// The parameter files of the process, each read and checked once and shared by every
// controller built from it. A file is read again once it changed: another device,
// inode, size or modification time, or new content within the clock's granularity of
// the last read. Safe from several threads at once.
class ParamFileCache {
public:
    // The file's element tree; raises as the reader does for a missing or refused file.
    static std::shared_ptr<const ElementXML> read(const std::string& fileName);
    // Keeps a tree that the caller read from `content`, the file's text as it read it:
    // the next read of the file uses it once the file still holds that text.
    static void keep(const std::string& fileName, const std::string& content,
                     std::shared_ptr<const ElementXML> root);
    // Forgets every file (tests, and a process that wants its memory back).
    static void clear();
};

}  // namespace Vexlor

#endif
