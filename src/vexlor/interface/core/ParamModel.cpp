/*
 * Turns one parameter file or text into a model that holds its findings, its counts and the
 * controller the library builds from it. The constructor parses the text, lets ParamChecker walk
 * the tree, adds schema violations, then has build() create the controller, and last sorts the
 * findings by line. The order matters: violations are weighed against errors already found, and a
 * refusal by the library becomes a finding only when no error stands before it. The queries work
 * on what construction left in plc_, checker_ and refusal_, so they can still answer, or throw the
 * stored reason, when no controller came out.
 */
#include <unistd.h>
#include <vexlor/interface/core/ConnectCheck.h>
#include <vexlor/interface/core/ParamChecker.h>
#include <vexlor/interface/core/ParamModel.h>
#include <vexlor/interface/core/VexlorService.h>
#include <vexlor/interface/equipment/Cluster.h>
#include <vexlor/interface/equipment/Device.h>
#include <vexlor/interface/equipment/PLC.h>
#include <vexlor/interface/utility/ParamFileCache.h>
#include <vexlor/interface/utility/VexlorException.h>
#include <vexlor/interface/utility/XMLParser.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>

namespace Vexlor {

namespace {

const char* const modelClass = "vexlor-model";
// The host a model is built on: it is never reached.
const char* const modelHost = "localhost";

// A private copy of a text without a file, for the library, which builds from a file.
class TextCopy {
public:
    explicit TextCopy(const std::string& text) {
        const char* dir = std::getenv("TMPDIR");
        std::string pattern =
            std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/vexlor-model-XXXXXX";
        // mkstemp writes the chosen name over the six X characters, so it needs the string's own
        // writable buffer. An unset or empty TMPDIR falls back to /tmp.
        const int fd = mkstemp(&pattern[0]);
        // On failure path_ stays empty, and the destructor then has nothing to remove.
        if (fd < 0) return;
        close(fd);
        path_ = pattern;
        // The temporary stream flushes and closes at the end of this statement, before the library
        // opens the path. Binary mode keeps the line ends as given.
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
    }
    ~TextCopy() {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    // One object owns the file: a copy's destructor would remove it while the other still names
    // it.
    TextCopy(const TextCopy&) = delete;
    TextCopy& operator=(const TextCopy&) = delete;
    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
};

// The search resumes behind each inserted text, so a `to` that contains `from` cannot loop: "a/b"
// with "a" to "aa" gives "aa/b" and goes on from index 2. An empty `from` would match everywhere
// and is turned away first.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    if (from.empty() || from == to) return text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Keeps a message on one line of a report: "bad\r\n" becomes "bad" and two blanks, which the loop
// then strips.
std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The library names the element it refuses "element X at line N".
long lineIn(const std::string& message) {
    // At most nine digits are captured, so stol cannot overflow even a 32-bit long. A message
    // without a line gives 0, the value findings use for "no line".
    static const std::regex atLine(" at line ([0-9]{1,9})");
    std::smatch match;
    return std::regex_search(message, match, atLine) ? std::stol(match[1]) : 0;
}

// "<code> <category>: <message>", as the tool reports the library's exceptions.
std::string describe(const VexlorException& ex) {
    return std::to_string(static_cast<int>(ex.getCode())) + " " +
           VexlorException::categoryName(ex.getCategory()) + ": " + oneLine(ex.getMessage());
}

// The first device stands for its whole class. The empty list is static because the result is a
// reference that must outlive the call.
const registerListType& registersOf(const PLC& plc, const ClassInfo& info, const BlockInfo& block) {
    static const registerListType none;
    if (info.deviceLabels.empty()) return none;
    return plc.getDevice(info.deviceLabels.front())->getRegisterCollection(block.name);
}

// Registers count once per class and block, not once per device: a class of 3 devices with one
// block of 10 registers adds 10.
ParamModel::Counts countOf(const PLC& plc) {
    ParamModel::Counts counts;
    counts.classes = plc.getClassCollection().size();
    counts.devices = plc.getDeviceMap().size();
    for (const ClassInfo& info : plc.getClassCollection()) {
        counts.blocks += info.blocks.size();
        for (const BlockInfo& block : info.blocks)
            counts.registers += registersOf(plc, info, block).size();
    }
    return counts;
}

bool isBlockMode(const PLC& plc) {
    return PLC::whichProtocolMode(plc.getProtocolMode()) == BlockMode;
}

}  // namespace

ParamModel::ParamModel(const std::string& file, const std::string& text,
                       const std::string& schemaFile)
    : file_(file) {
    XMLParser::init();
    XMLFailure failure;
    std::vector<XMLFailure> violations;
    std::shared_ptr<const ElementXML> root =
        XMLParser::readText(text, file, failure, schemaFile, violations);
    if (!root) {
        findings_.push_back(
            {ParamFinding::Error, failure.line, failure.column, "", "XML: " + failure.reason});
    } else {
        checker_ = std::make_unique<ParamChecker>(*root);
        findings_ = checker_->findings();
        std::vector<ParamFinding> schemaFindings;
        for (const XMLFailure& violation : violations)
            schemaFindings.push_back({ParamFinding::Error, violation.line, violation.column, "",
                                      "schema: " + violation.reason});
        addSchemaViolations(schemaFile, schemaFindings);
    }
    build(text, std::move(root));
    // Findings without a line carry 0 and come first. A stable sort keeps findings on the same
    // line in the order they were found: walk, schema, then build.
    std::stable_sort(findings_.begin(), findings_.end(),
                     [](const ParamFinding& a, const ParamFinding& b) { return a.line < b.line; });
}

ParamModel ParamModel::read(const std::string& file, const std::string& schemaFile) {
    const std::optional<std::string> text = XMLParser::readFile(file);
    if (text) return ParamModel(file, *text, schemaFile);
    // The library's own refusal says why, with its code.
    ParamModel model(file, "", "");
    // The empty text left an XML finding that would hide the real cause, so one plain finding
    // replaces it. Any refusal_ that build() stored stays for requireController().
    model.findings_.clear();
    model.findings_.push_back({ParamFinding::Error, 0, 0, "", "cannot read " + file});
    return model;
}

ParamModel ParamModel::read(std::istream& in, const std::string& schemaFile) {
    const std::optional<std::string> text = XMLParser::readStream(in, "-");
    return ParamModel("-", text.value_or(""), schemaFile);
}

// Defaulted here, where ParamChecker is a complete type: a unique_ptr cannot delete an object
// whose type is only declared.
ParamModel::ParamModel(ParamModel&&) noexcept = default;
ParamModel& ParamModel::operator=(ParamModel&&) noexcept = default;
ParamModel::~ParamModel() = default;

size_t ParamModel::errors() const noexcept {
    return static_cast<size_t>(
        std::count_if(findings_.begin(), findings_.end(),
                      [](const ParamFinding& f) { return f.severity == ParamFinding::Error; }));
}

// A violation on a line where the walk found an error already says the same again.
void ParamModel::addSchemaViolations(const std::string& schemaFile,
                                     const std::vector<ParamFinding>& violations) {
    if (schemaFile.empty()) {
        findings_.push_back(
            {ParamFinding::Warning, 0, 0, "", "no XML Schema found: the schema was not checked"});
        return;
    }
    std::vector<long> errorLines;
    for (const ParamFinding& f : findings_)
        if (f.severity == ParamFinding::Error) errorLines.push_back(f.line);
    for (const ParamFinding& violation : violations)
        if (std::find(errorLines.begin(), errorLines.end(), violation.line) == errorLines.end())
            findings_.push_back(violation);
}

// The library builds from the tree read here, or, for a text XML refused, reads the file
// itself and refuses it with its own code.
void ParamModel::build(const std::string& text, std::shared_ptr<const ElementXML> root) {
    const bool fromText = file_ == "-";
    const TextCopy copy(fromText ? text : std::string());
    const std::string path = fromText ? copy.path() : file_;
    // A second owner, because root is moved into the cache below while ConnectCheck still needs
    // the tree after the controller is built.
    const std::shared_ptr<const ElementXML> tree = root;
    // Must precede getPLC(), which is given the same path and finds the tree there.
    if (root) ParamFileCache::keep(path, text, std::move(root));
    // Read before the build, so a refusal that follows from a fault already listed is not listed
    // twice. It is still kept in refusal_.
    const bool reported = errors() != 0;
    try {
        cluster_ = Service::makeCluster(modelClass, file_);
        plc_ = cluster_->getPLC(modelHost, path);
    } catch (const VexlorException& ex) {
        refusal_ = std::current_exception();
        // A text's temporary path means nothing to the reader; the message shows "-" in its place.
        const std::string message = replaced(describe(ex), path, file_);
        if (!reported) findings_.push_back({ParamFinding::Error, lineIn(message), 0, "", message});
        return;
    } catch (const std::exception& ex) {
        refusal_ = std::current_exception();
        if (!reported) findings_.push_back({ParamFinding::Error, 0, 0, "", ex.what()});
        return;
    }
    counts_ = countOf(*plc_);
    if (tree && checker_)
        for (ParamFinding& finding : ConnectCheck::findings(text, *tree, *plc_, *checker_))
            findings_.push_back(std::move(finding));
}

// The stored exception is rethrown as it was caught, so the caller sees the library's own type and
// code. The last throw covers a model with neither controller nor refusal.
PLC& ParamModel::requireController() const {
    if (plc_ != nullptr) return *plc_;
    if (refusal_) std::rethrow_exception(refusal_);
    throw VexlorException(VEXLOR_HERE, XML_FILE_NOT_WELLFORMED, file_);
}

// Block mode lists each block once with an empty label, then once per device; device mode lists
// only the devices. A class with 2 blocks and 3 devices gives 2 * (1 + 3) = 8 placements in block
// mode and 6 in device mode. Without a controller the list is empty.
std::vector<ParamPlacement> ParamModel::getPlacements() const {
    std::vector<ParamPlacement> placements;
    if (plc_ == nullptr) return placements;
    const bool blockMode = isBlockMode(*plc_);
    for (const ClassInfo& info : plc_->getClassCollection()) {
        for (const BlockInfo& block : info.blocks) {
            // An access type other than Output is looked up on the input side.
            const AccessType side = block.accessType == Output ? Output : Input;
            if (blockMode)
                placements.push_back(
                    {block.name, block.accessType, "", {block.address, 0, block.bufferSize}});
            for (const std::string& label : info.deviceLabels)
                placements.push_back({block.name, block.accessType, label,
                                      plc_->getDevice(label)->getBlockArea(block.name, side)});
        }
    }
    return placements;
}

// Gives 0 when the XML was refused, since no walk took place.
long ParamModel::getRegisterLine(const std::string& className, const std::string& blockName,
                                 const std::string& registerName) const {
    return checker_ ? checker_->registerLine(className, blockName, registerName) : 0;
}

// Covers the span from the first opening tag to the end of the last closing tag, both included, so
// edits outside it leave the checksum alone. In "ab<VEXLOR-Mapping></VEXLOR-Mapping>c" begin is 2,
// end is 18 and the closing tag has 17 characters: 33 bytes are summed.
std::optional<uint32_t> ParamModel::mappingChecksum(const std::string& text) {
    const std::string open = "<VEXLOR-Mapping";
    const std::string close = "</VEXLOR-Mapping>";
    const std::string::size_type begin = text.find(open);
    const std::string::size_type end = text.rfind(close);
    if (begin == std::string::npos || end == std::string::npos || end < begin) return std::nullopt;
    return crc32(text.substr(begin, end + close.size() - begin));
}

uint32_t ParamModel::crc32(const std::string& bytes) noexcept {
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        // The cast stops a negative char from spreading its sign into the upper 24 bits.
        crc ^= static_cast<uint8_t>(c);
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the constant
        // is mixed in without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

}  // namespace Vexlor
