#include <sys/stat.h>
#include <vexlor/interface/utility/Lock.h>
#include <vexlor/interface/utility/ParamFileCache.h>
#include <vexlor/interface/utility/VexlorException.h>
#include <vexlor/interface/utility/XMLParser.h>

#include <cstdint>
#include <map>
#include <optional>

namespace Vexlor {

namespace {

// Files, and bytes of their text, kept at most; the one used longest ago goes first.
constexpr size_t maxFiles = 64;
constexpr size_t maxBytes = size_t{64} << 20;
// A file changed within this span of its reading may change again unseen by the
// modification time, whose clock ticks coarsely: its content is compared then.
constexpr int64_t racyNanoseconds = 2'000'000'000;

int64_t nanoseconds(const timespec& t) noexcept {
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

struct Identity {
    dev_t device{0};
    ino_t inode{0};
    off_t size{0};
    int64_t modified{0};
    int64_t changed{0};

    bool operator==(const Identity& other) const noexcept {
        return device == other.device && inode == other.inode && size == other.size &&
               modified == other.modified && changed == other.changed;
    }
};

struct Entry {
    Identity identity;
    int64_t readAt{0};
    uint64_t lastUse{0};
    std::string content;
    std::shared_ptr<const ElementXML> root;
};

struct Files {
    Mutex mutex{"ParamFileCache"};
    std::map<std::string, Entry> entries;
    uint64_t uses{0};
};

Files& files() {
    static Files instance;
    return instance;
}

std::optional<Identity> identityOf(const std::string& fileName) {
    struct stat info {};
    if (stat(fileName.c_str(), &info) != 0) return std::nullopt;
    return Identity{info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim),
                    nanoseconds(info.st_ctim)};
}

int64_t now() noexcept {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return nanoseconds(t);
}

// Whether the entry still holds the file; reads its content only when the times alone
// cannot tell. Content found the same makes the times trustworthy from then on.
bool holds(Entry& entry, const Identity& identity, const std::string& fileName) {
    if (!(entry.identity == identity)) return false;
    if (identity.modified < entry.readAt - racyNanoseconds &&
        identity.changed < entry.readAt - racyNanoseconds)
        return true;
    const int64_t comparedAt = now();
    const std::optional<std::string> content = XMLParser::readFile(fileName);
    if (!content || *content != entry.content) return false;
    entry.readAt = comparedAt;
    return true;
}

// Room for one more file of `bytes` bytes of text.
void makeRoom(std::map<std::string, Entry>& entries, size_t bytes) {
    const auto kept = [&entries] {
        size_t total = 0;
        for (const auto& entry : entries) total += entry.second.content.size();
        return total;
    };
    while (!entries.empty() && (entries.size() >= maxFiles || kept() + bytes > maxBytes)) {
        auto oldest = entries.begin();
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->second.lastUse < oldest->second.lastUse) oldest = it;
        entries.erase(oldest);
    }
}

}  // namespace

std::shared_ptr<const ElementXML> ParamFileCache::read(const std::string& fileName) {
    // Checked and reported as the reader does it.
    const XMLParser parser(fileName, true);
    Files& cache = files();
    const Lock lock(cache.mutex);
    const std::optional<Identity> identity = identityOf(fileName);
    const auto found = cache.entries.find(fileName);
    if (identity && found != cache.entries.end() && holds(found->second, *identity, fileName)) {
        found->second.lastUse = ++cache.uses;
        return found->second.root;
    }
    if (found != cache.entries.end()) cache.entries.erase(found);

    Entry entry;
    entry.readAt = now();
    const std::optional<std::string> content = XMLParser::readFile(fileName);
    if (!content)
        throw VexlorException(VEXLOR_HERE, "The Parameter File " + fileName + " was not found");
    XMLFailure failure;
    entry.root = XMLParser::readText(*content, fileName, failure);
    if (!entry.root) XMLParser::raiseUnparsed(fileName, failure);
    // The identity of before the read: a change during it shows at the next one.
    entry.identity = identity.value_or(Identity{});
    entry.content = *content;
    entry.lastUse = ++cache.uses;
    makeRoom(cache.entries, entry.content.size());
    return cache.entries.emplace(fileName, std::move(entry)).first->second.root;
}

void ParamFileCache::keep(const std::string& fileName, const std::string& content,
                          std::shared_ptr<const ElementXML> root) {
    const std::optional<Identity> identity = identityOf(fileName);
    if (!identity || !root) return;
    Files& cache = files();
    const Lock lock(cache.mutex);
    cache.entries.erase(fileName);
    makeRoom(cache.entries, content.size());
    Entry entry;
    entry.identity = *identity;
    entry.readAt = 0;  // not known: the content is compared at the next read
    entry.content = content;
    entry.root = std::move(root);
    entry.lastUse = ++cache.uses;
    cache.entries.emplace(fileName, std::move(entry));
}

void ParamFileCache::clear() {
    Files& cache = files();
    const Lock lock(cache.mutex);
    cache.entries.clear();
}

}  // namespace Vexlor
