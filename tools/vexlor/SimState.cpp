/*
 * Writes the simulator's memory as lines of text and reads it back. Both directions take their
 * areas and sizes from areasOf(), so a file fits only a simulator with the same layout for the
 * areas it names. load() decodes the whole file into a list first and pokes the simulator only
 * when nothing was refused. save() builds the whole text in memory, puts it on disk under a
 * temporary name and then renames it.
 */
#include "SimState.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "FileDescriptor.h"
#include "PlcSimulator.h"

namespace VexlorCli {

namespace {

using Areas = std::map<uint64_t, size_t>;  // area -> bytes

// load() compares the whole first line with this text, so a change here makes existing state files
// unreadable.
constexpr const char* header = "vexlor-sim-state 1";

// S7: every data block; Modbus: the image of all registers as area 0.
Areas areasOf(const VexlorSim::PlcSimulator& simulator) {
    const VexlorSim::MemoryLayout& layout = simulator.getLayout();
    // A Modbus register is 16 bits wide: 100 registers make one area 0 of 200 bytes.
    if (layout.getProtocol() == VexlorSim::Protocol::Modbus)
        return {{0, 2 * layout.getRegisterCount()}};
    Areas areas;
    for (const auto& block : layout.getDataBlocks()) areas.emplace(block.first, block.second);
    return areas;
}

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
    throw Vexlor::VexlorException(VEXLOR_HERE, Vexlor::PARAM_INCORRECT_ARGUMENTS,
                                  "the state file " + path + " " + why);
}

// Takes lower case only, as hexOf() writes it; -1 stands for everything else, upper case included.
int hexDigit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::vector<uint8_t> bytesOf(const std::string& hex, size_t expected, const std::string& path) {
    // The length is checked first, so the loop below can index both digits of each byte: 3 bytes
    // need exactly 6 digits.
    if (hex.size() != 2 * expected) refuse(path, "does not fit the memory of this file");
    std::vector<uint8_t> bytes(expected);
    for (size_t k = 0; k < expected; ++k) {
        const int high = hexDigit(hex[2 * k]);
        const int low = hexDigit(hex[2 * k + 1]);
        if (high < 0 || low < 0) refuse(path, "holds a byte that is not two hex digits");
        // The first digit is the high half: "af" gives 10 << 4 | 15, which is 175.
        bytes[k] = static_cast<uint8_t>(high << 4 | low);
    }
    return bytes;
}

std::string hexOf(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * bytes.size());
    for (const uint8_t byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}

bool writeAll(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        // write may take only part of the text; the loop goes on from the first byte not yet
        // written.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;  // interrupted before writing: again
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool SimState::load(VexlorSim::PlcSimulator& simulator) const {
    std::ifstream in(path_, std::ios::binary | std::ios::ate);
    // A missing file is no error, as on a first start: the memory stays as it is. The stream was
    // opened at its end, so tellg() below gives the size.
    if (!in) return false;
    const Areas areas = areasOf(simulator);
    // No line is read that the memory could not fill: a larger file is refused unread.
    uint64_t limit = std::strlen(header) + 1;
    // 32 covers the text around the digits: "area ", up to 20 digits of a 64-bit number, a blank
    // and the line end make 27.
    for (const auto& area : areas) limit += 32 + 2 * area.second;
    if (static_cast<uint64_t>(in.tellg()) > limit) refuse(path_, "is larger than its memory");
    in.seekg(0);
    std::string line;
    if (!std::getline(in, line) || line != header) refuse(path_, "is no simulator state");
    // Every line is checked before the memory changes.
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> contents;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string keyword;
        uint64_t area = 0;
        std::string hex;
        if (!(words >> keyword >> area >> hex) || keyword != "area") refuse(path_, "is damaged");
        // The size comes from the simulator's layout, not from the file, and bytesOf() holds the
        // line to it.
        const auto found = areas.find(area);
        if (found == areas.end()) refuse(path_, "names area " + std::to_string(area));
        contents.emplace_back(area, bytesOf(hex, found->second, path_));
    }
    // An area without a line in the file keeps the contents it had.
    for (const auto& content : contents) simulator.poke(content.first, 0, content.second);
    return true;
}

void SimState::save(const VexlorSim::PlcSimulator& simulator) const {
    std::string text = std::string(header) + "\n";
    for (const auto& area : areasOf(simulator))
        text += "area " + std::to_string(area.first) + " " +
                hexOf(simulator.read(area.first, 0, area.second)) + "\n";
    // A fresh name beside the file (the rename stays in one file system), never one an
    // existing file or link holds.
    std::string temporary = path_ + ".XXXXXX";
    bool created = false;
    bool written = false;
    {
        const VexlorSim::FileDescriptor fd(mkostemp(&temporary[0], O_CLOEXEC));
        created = fd.isOpen();
        // On disk before the rename makes it the state; mkostemp made it 0600.
        written = created && writeAll(fd.get(), text) && ::fchmod(fd.get(), 0644) == 0 &&
                  ::fsync(fd.get()) == 0;
    }
    // After a successful rename the temporary name is gone, so there is nothing to remove.
    if (written && ::rename(temporary.c_str(), path_.c_str()) == 0) return;
    // Kept before unlink, which may set errno itself.
    const int err = errno;
    if (created) ::unlink(temporary.c_str());
    throw Vexlor::VexlorException(
        VEXLOR_HERE, "Cannot write the state file " + path_ + ": " + std::strerror(err));
}

}  // namespace VexlorCli
