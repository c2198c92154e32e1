#ifndef VEXLOR_INTERFACE_CORE_PARAMMODEL_H
#define VEXLOR_INTERFACE_CORE_PARAMMODEL_H

#include <vexlor/interface/equipment/MemoryArea.h>
#include <vexlor/interface/equipment/VexlorTypes.h>
#include <vexlor/interface/utility/Export.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Vexlor {

class Cluster;
class ElementXML;
class ParamChecker;
class PLC;

/// One thing the check of a parameter file found. An error is what the library refuses
/// when it builds the controller (or XML, or the XML Schema, refuses); a warning is a
/// fault that the library lets through.
struct ParamFinding {
    enum Severity { Error, Warning };

    Severity severity;
    long line;         // 0: the file as a whole
    long column;       // 0: not known
    std::string path;  // "class Pump, block Status, register speed"; empty for the file
    std::string message;
};

/// Where one device's copy of a block lies in controller memory, as a one-device
/// transfer moves it; in block mode also the whole block (device empty), as an
/// all-device transfer moves it.
struct ParamPlacement {
    std::string block;
    AccessType accessType;  // InOut for a read-write block
    std::string device;
    MemoryArea area;
};

/// A parameter file as the library reads it, for tools and for programs that check,
/// show or serve files: read once (through the library's file cache), checked with
/// every finding collected, and, when the check finds no error, the controller built as
/// a client's would be, with the place of every block in its memory. `vexlor check`,
/// `info`, `new`, `generate` and the simulator all work on this model, so a rule lives
/// in one place.
///
/// The controller is built, whatever the check found, in a cluster of the model's own
/// (class name "vexlor-model", the file as its version) and never connected; it ends
/// with the model; no service is needed. Threads: a model is made in one
/// thread; its const calls are safe from several once it is made.
class VEXLOR_API ParamModel {
public:
    struct Counts {
        size_t classes = 0;
        size_t devices = 0;
        size_t blocks = 0;
        size_t registers = 0;  // register elements of the file, one per block entry
    };

    /// Checks `text`, the content of `file` ("-": a text without a file, built from a
    /// private copy): XML, the XML Schema (none when `schemaFile` is empty, which a
    /// warning says), the walk of the element tree and, when those found no error, the
    /// controller built, whose refusal is a finding too. Never raises for a fault of the
    /// text.
    ParamModel(const std::string& file, const std::string& text, const std::string& schemaFile);
    /// The same for the file's content; a file that cannot be read is an error. A file,
    /// or a stream, larger than 256 MiB raises: "The Parameter File F is larger than
    /// 256 MiB".
    static ParamModel read(const std::string& file, const std::string& schemaFile = "");
    /// The same for the text of a stream (standard input), named "-".
    static ParamModel read(std::istream& in, const std::string& schemaFile = "");

    ParamModel(ParamModel&&) noexcept;
    ParamModel& operator=(ParamModel&&) noexcept;
    ~ParamModel();

    const std::string& getFile() const noexcept { return file_; }
    /// In the order of their lines.
    const std::vector<ParamFinding>& getFindings() const noexcept { return findings_; }
    size_t errors() const noexcept;
    size_t warnings() const noexcept { return findings_.size() - errors(); }
    /// The controller as the library built it; none when XML or the library refused the
    /// file (the check may find errors in a file the library builds all the same).
    PLC* getController() const noexcept { return plc_; }
    /// The built controller, or the library's refusal raised again: the VexlorException
    /// a client gets, with its code (XML_DATA_NOT_WELL_FORMED for a text XML refuses).
    PLC& requireController() const;
    const std::optional<Counts>& getCounts() const noexcept { return counts_; }
    /// Every block's place, classes and blocks in file order; empty without a controller.
    std::vector<ParamPlacement> getPlacements() const;
    /// The line of a register's element, by class, block and register name; 0 if none.
    long getRegisterLine(const std::string& className, const std::string& blockName,
                         const std::string& registerName) const;

    /// The checksum rule of `vexlor new`: the CRC-32 of the bytes from "<VEXLOR-Mapping"
    /// through "</VEXLOR-Mapping>" as the text holds them; none without that element.
    static std::optional<uint32_t> mappingChecksum(const std::string& text);
    /// CRC-32 of IEEE 802.3 (zlib's crc32).
    static uint32_t crc32(const std::string& bytes) noexcept;

private:
    void build(const std::string& text, std::shared_ptr<const ElementXML> root);
    void addSchemaViolations(const std::string& schemaFile,
                             const std::vector<ParamFinding>& violations);

    std::string file_;
    std::vector<ParamFinding> findings_;
    std::unique_ptr<ParamChecker> checker_;
    std::unique_ptr<Cluster> cluster_;
    PLC* plc_ = nullptr;  // owned by cluster_
    std::exception_ptr refusal_;
    std::optional<Counts> counts_;
};

}  // namespace Vexlor

#endif
