/*
 * Builds the C++ and CMake text of a deployment's wrapper classes in memory; nothing is written to
 * disk here. The constructor works out the getter names once, one list for the devices and one for
 * the registers of the blocks taken in order, and the header builders later read those lists by
 * index, so both sides must walk the names in the same order. files() calls one const builder per
 * file and pairs its text with a file name. Those names are spelled again in the generated
 * #include lines and in the CMake source list, so a renamed file has to change in each of these
 * places.
 */
#include "WrapperCode.h"

#include <algorithm>
#include <iterator>
#include <sstream>

#include "CppName.h"

namespace VexlorCli {

namespace {

// Decides in controllerSource whether the label list stays on one line. The other generated lines
// are not measured against it, so long names can make them longer.
constexpr size_t LINE_WIDTH = 100;
// Comments wrap earlier, as the hand-written ones of the examples do.
constexpr size_t COMMENT_WIDTH = 84;

// The index is the number itself, so the order matters and the table must start at zero. countOf
// takes the upper bound from the array's size, so a word added at the end is picked up without
// another change.
const char* const NUMBER_WORDS[] = {"zero",  "one",   "two",  "three", "four",   "five",  "six",
                                    "seven", "eight", "nine", "ten",   "eleven", "twelve"};

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& words) {
    // An empty list gives an empty text and a single word comes back without a separator.
    std::string text;
    for (size_t k = 0; k < words.size(); ++k) {
        // The separator goes before each word except the first, and the last word gets " and ".
        // With three words, k = 1 adds ", " and k = 2 adds " and ", because 2 + 1 equals the size.
        if (k > 0) text += k + 1 == words.size() ? " and " : ", ";
        text += words[k];
    }
    return text;
}

// Numbers from 0 to 12 come out as words, larger ones as digits: 3 gives "three", 13 gives "13".
std::string countOf(size_t n) {
    return n < std::size(NUMBER_WORDS) ? NUMBER_WORDS[n] : std::to_string(n);
}

// Makes a string literal for the generated code. Nothing is escaped, so the text must hold no
// quote, backslash or line break, or the generated file would not compile as meant.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Each body passed in ends with a newline, so the newline before #endif leaves one blank line
// there. The guard must differ between the generated headers, since a shared one would hide the
// second header that a source includes; the builders use the deploy unit or design name plus a
// suffix for each kind.
std::string headerFile(const std::string& guard, const std::string& body) {
    return "#ifndef " + guard + "\n#define " + guard + "\n\n" + body + "\n#endif\n";
}

}  // namespace

// The parameter is moved from in the initializer, so the body has to read d_ and not deployment.
WrapperCode::WrapperCode(Deployment deployment) : d_(std::move(deployment)) {
    // The names listed as taken are ones that the generated controller declares or uses itself. A
    // device whose capitalized name is "Name" would get getName, which is taken, and so becomes
    // getNameDevice.
    deviceGetters_ =
        getters(d_.devices, {"getDevice", "getDeviceMap", "getName", "getDomain", "getVexlorPLC"},
                "Device");
    // The registers of the blocks all become getters of one generated class, so they are gathered
    // into one list before naming. Naming them block by block would let two blocks produce the
    // same getter.
    std::vector<std::string> registers;
    for (const Block& block : d_.blocks)
        registers.insert(registers.end(), block.registers.begin(), block.registers.end());
    // These names are taken in the generated device class, whose helper calls getVexlorDevice
    // itself. deviceHeader relies on this list having the block order and the register order
    // within each block.
    registerGetters_ =
        getters(registers, {"getLabel", "getController", "getVexlorDevice"}, "Register");
}

// Returns one getter for each name, at the same index, which lets the builders pair the two lists
// by position. The result depends on the order of the names: the first one keeps the plain getter
// and later ones that clash get the suffix.
std::vector<std::string> WrapperCode::getters(const std::vector<std::string>& names,
                                              const std::vector<std::string>& taken,
                                              const std::string& suffix) {
    // Starts with the reserved names and grows with each getter handed out, so one search covers
    // clashes with both.
    std::vector<std::string> used = taken;
    std::vector<std::string> out;
    for (const std::string& name : names) {
        // The suffix is added until the getter is free. If three registers all lead to getSpeed,
        // they become getSpeed, getSpeedRegister and getSpeedRegisterRegister. The loop ends
        // because every pass makes the getter longer while the list of used names stays as it is.
        std::string getter = "get" + CppName::capitalized(name);
        while (std::find(used.begin(), used.end(), getter) != used.end()) getter += suffix;
        used.push_back(getter);
        out.push_back(getter);
    }
    return out;
}

// Words wrapped into comment lines of at most COMMENT_WIDTH columns.
std::string WrapperCode::comment(const std::string& text, const std::string& indent) {
    // Reading word by word drops the original spacing, so line breaks and repeated blanks in the
    // text become single spaces.
    std::istringstream words(text);
    std::string out;
    std::string line = indent + "//";
    std::string word;
    while (words >> word) {
        // The 1 stands for the space before the word. A line of 80 columns still takes a word of 3
        // letters (80 + 1 + 3 = 84), while one of 4 goes to the next line. The second condition
        // keeps a word that is too long by itself from leaving an empty comment line before it;
        // that word then stands alone and passes the width.
        if (line.size() + 1 + word.size() > COMMENT_WIDTH && line != indent + "//") {
            out += line + "\n";
            line = indent + "//";
        }
        line += " " + word;
    }
    // The line being filled has not been added yet, so it is added here. For an empty text the
    // result is a bare comment mark with its newline.
    return out + line + "\n";
}

// Builds the texts afresh on each call from members that do not change after construction, so
// repeated calls give the same files in the same order.
std::vector<WrapperCode::File> WrapperCode::files() const {
    return {
        {d_.deployUnit + "DeployUnit.h", deployUnitHeader()},
        {d_.deployUnit + "DeployUnit.cpp", deployUnitSource()},
        {d_.design + "Design.h", designHeader()},
        {d_.design + "Design.cpp", designSource()},
        {d_.deployUnit + "Controller.h", controllerHeader()},
        {d_.deployUnit + "Controller.cpp", controllerSource()},
        {d_.design + "Device.h", deviceHeader()},
        {d_.design + "Device.cpp", deviceSource()},
        {"main.cpp", testProgram()},
        {"CMakeLists.txt", buildFile()},
    };
}

// The generated class keeps its constructor and destructor private, so clients get the object
// through getInstance and cannot delete it themselves. The override on the destructor makes the
// compiler check that the base's is virtual, which deleting the object through a base pointer
// needs.
std::string WrapperCode::deployUnitHeader() const {
    const std::string& du = d_.deployUnit;
    const std::string& design = d_.design;
    const std::string guard = CppName::upper(du) + "_DEPLOYUNIT_H";
    std::ostringstream out;
    // This header includes the design's header, because the class holds a Design. The design's
    // header must therefore not include this one back; designHeader declares the class ahead
    // instead.
    out << "#include <vexlor/wrapper/DeployConfig.h>\n"
        << "#include <vexlor/wrapper/DeployUnit.h>\n\n"
        << "#include <memory>\n#include <string>\n\n"
        << "#include \"" << design << "Design.h\"\n\n"
        << "namespace " << du << " {\n\n"
        << comment("The deploy unit " + du + ", version " + d_.version +
                       ", which runs the design " + design + ".",
                   "")
        << "class DeployUnit : public VexlorWrapper::DeployUnit {\n"
        << "public:\n"
        << "    // The process's deploy unit, made on the first call. Later calls return it and\n"
        << "    // hand non-empty log topics to the service; they give none if the process's\n"
        << "    // deploy unit is of another class.\n"
        << "    static DeployUnit* getInstance(const std::string& logTopics,\n"
        << "                                   const VexlorWrapper::DeployConfig& globalConfig);\n"
        << "    // The same with the topic ERROR when the deploy unit is made.\n"
        << "    static DeployUnit* getInstance(const VexlorWrapper::DeployConfig& "
           "globalConfig);\n\n"
        << "    " << design << "::Design* get" << design << "() const noexcept { return _" << design
        << ".get(); }\n\n"
        << "private:\n"
        << "    DeployUnit(const std::string& logTopics, const VexlorWrapper::DeployConfig& "
           "globalConfig);\n"
        << "    ~DeployUnit() override;\n\n"
        << "    std::unique_ptr<" << design << "::Design> _" << design << ";\n"
        << "};\n\n"
        << "}  // namespace " << du << "\n";
    return headerFile(guard, out.str());
}

// In the generated code, getInstance hands the topics to an existing unit before the cast, so they
// take effect even when that unit is of another class and the result is null. The overload without
// topics looks for an existing unit first; if it simply passed on "ERROR", it would replace the
// topics that the unit already has.
std::string WrapperCode::deployUnitSource() const {
    const std::string& du = d_.deployUnit;
    const std::string& design = d_.design;
    std::ostringstream out;
    // The generated getInstance uses plain new because std::make_unique cannot reach the private
    // constructor. The design is made in the initializer list after the base part, so it receives
    // a pointer to a deploy unit whose base is ready but whose own construction has not finished.
    out << "#include \"" << du << "DeployUnit.h\"\n\n"
        << "#include <vexlor/interface/core/VexlorService.h>\n\n"
        << "namespace " << du << " {\n\n"
        << "DeployUnit* DeployUnit::getInstance(const std::string& logTopics,\n"
        << "                                    const VexlorWrapper::DeployConfig& globalConfig) "
           "{\n"
        << "    if (_instance != nullptr) {\n"
        << "        if (!logTopics.empty()) _instance->getService()->setLogTopics(logTopics);\n"
        << "        return dynamic_cast<DeployUnit*>(_instance);\n"
        << "    }\n"
        << "    // Owned by the class-wide instance from here on; deleteInstance deletes it.\n"
        << "    DeployUnit* unit = new DeployUnit(logTopics, globalConfig);\n"
        << "    _instance = unit;\n"
        << "    return unit;\n"
        << "}\n\n"
        << "DeployUnit* DeployUnit::getInstance(const VexlorWrapper::DeployConfig& globalConfig) "
           "{\n"
        << "    if (_instance != nullptr) return dynamic_cast<DeployUnit*>(_instance);\n"
        << "    return getInstance(\"ERROR\", globalConfig);\n"
        << "}\n\n"
        << "DeployUnit::DeployUnit(const std::string& logTopics,\n"
        << "                       const VexlorWrapper::DeployConfig& globalConfig)\n"
        << "    : VexlorWrapper::DeployUnit(" << quoted(du) << ", " << quoted(d_.version)
        << ", logTopics, globalConfig),\n"
        << "      _" << design << "(std::make_unique<" << design << "::Design>(this)) {}\n\n"
        << "// The design goes before the base part.\n"
        << "DeployUnit::~DeployUnit() { _" << design << ".reset(); }\n\n"
        << "}  // namespace " << du << "\n";
    return out.str();
}

// The generated header declares the deploy unit's class without including its header, which breaks
// the circle between the two. That is enough here, since the constructor's declaration names just
// a pointer to it.
std::string WrapperCode::designHeader() const {
    const std::string& design = d_.design;
    const std::string guard = CppName::upper(design) + "_DESIGN_H";
    std::ostringstream out;
    out << "#include <vexlor/wrapper/Design.h>\n\n"
        << "namespace " << d_.deployUnit << " {\nclass DeployUnit;\n}\n\n"
        << "namespace " << design << " {\n\n"
        << comment("The design " + design + ", version " + d_.version + ".", "")
        << "class Design : public VexlorWrapper::Design {\n"
        << "public:\n"
        << "    explicit Design(" << d_.deployUnit << "::DeployUnit* deployUnit);\n"
        << "    ~Design() override;\n"
        << "};\n\n"
        << "}  // namespace " << design << "\n";
    return headerFile(guard, out.str());
}

// The generated source includes the deploy unit's header, because the compiler must see the full
// class to convert the pointer to its base type for the base constructor.
std::string WrapperCode::designSource() const {
    const std::string& design = d_.design;
    std::ostringstream out;
    out << "#include \"" << design << "Design.h\"\n\n"
        << "#include \"" << d_.deployUnit << "DeployUnit.h\"\n\n"
        << "namespace " << design << " {\n\n"
        << "Design::Design(" << d_.deployUnit << "::DeployUnit* deployUnit)\n"
        << "    : VexlorWrapper::Design(" << quoted(design) << ", " << quoted(d_.version)
        << ", deployUnit) {}\n\n"
        << "Design::~Design() = default;\n\n"
        << "}  // namespace " << design << "\n";
    return out.str();
}

// The generated header gives access to the devices in two ways: getDevice looks up a label given
// at run time, and one named getter per device passes its fixed label to the private device(),
// which returns the design's own type.
std::string WrapperCode::controllerHeader() const {
    const std::string& du = d_.deployUnit;
    const std::string& design = d_.design;
    const std::string guard = CppName::upper(du) + "_CONTROLLER_H";
    // The number chooses the wording of the generated comments. One device gives "with its device
    // A" and "A label other than A", three give "with its devices A, B and C" and "A label other
    // than the three".
    const size_t n = d_.devices.size();
    std::ostringstream out;
    out << "#include <vexlor/wrapper/Controller.h>\n"
        << "#include <vexlor/wrapper/Device.h>\n\n"
        << "#include <map>\n#include <memory>\n#include <string>\n\n"
        << "#include \"" << design << "Design.h\"\n"
        << "#include \"" << design << "Device.h\"\n\n"
        << "namespace " << du << " {\n\n"
        << "using deviceMapType = std::map<std::string, "
           "std::unique_ptr<VexlorWrapper::Device>>;\n\n"
        << comment("The controller " + d_.host + " of the design " + design + ", with its device" +
                       (n == 1 ? " " : "s ") + listed(d_.devices) + ".",
                   "")
        << "class Controller : public VexlorWrapper::Controller {\n"
        << "public:\n"
        << "    Controller(" << design << "::Design* design, const std::string& parameterFile);\n"
        << "    ~Controller() override;\n\n"
        << comment("A label other than " + (n == 1 ? d_.devices[0] : "the " + countOf(n)) +
                       " raises PARAM_UNKNOWN_DEVICE_NAME.",
                   "    ")
        << "    VexlorWrapper::Device* getDevice(const std::string& name) const;\n"
        << "    const deviceMapType& getDeviceMap() const noexcept { return _deviceMap; }\n";
    // deviceGetters_ was made from the same device list, so index k names the getter for the label
    // at k.
    for (size_t k = 0; k < n; ++k)
        out << "    " << design << "::Device* " << deviceGetters_[k] << "() const { return device("
            << quoted(d_.devices[k]) << "); }\n";
    out << "\nprivate:\n"
        << "    // The device of a label, as the design's class that the constructor made.\n"
        << "    " << design << "::Device* device(const std::string& label) const;\n\n"
        << "    deviceMapType _deviceMap;\n"
        << "};\n\n"
        << "}  // namespace " << du << "\n";
    return headerFile(guard, out.str());
}

// The generated constructor loops over a braced list of labels, and C++ cannot deduce the type of
// an empty one, so the deployment needs at least one device. The map owns the devices: if making
// one of them throws, those made before it are released with the map.
std::string WrapperCode::controllerSource() const {
    const std::string& du = d_.deployUnit;
    const std::string& design = d_.design;
    // The one-line form is built first because its length decides the layout. The indent of 30
    // equals the length of the generated loop's text up to its opening brace, so wrapped labels
    // line up under the first one. A change to that generated line needs a new indent.
    std::string labels;
    const std::string indent(30, ' ');
    for (const std::string& label : d_.devices)
        labels += (labels.empty() ? "" : ", ") + quoted(label);
    // One label a line once the list passes the line width.
    if (labels.size() + 31 > LINE_WIDTH) {
        // A list of 69 characters stays as it is (69 + 31 = 100), one of 70 is built again with a
        // line break after each comma. It has to be cleared first, or the labels would appear
        // twice.
        labels.clear();
        for (const std::string& label : d_.devices)
            labels += (labels.empty() ? "" : ",\n" + indent) + quoted(label);
    }
    std::ostringstream out;
    // The static_cast in the generated device() holds because the constructor alone fills the
    // private map, always with the design's Device, and getDeviceMap hands the map out as const.
    // Code that put another device type into the map would make that cast wrong.
    out << "#include \"" << du << "Controller.h\"\n\n"
        << "#include <vexlor/interface/equipment/PLC.h>\n"
        << "#include <vexlor/interface/utility/VexlorException.h>\n\n"
        << "namespace " << du << " {\n\n"
        << "Controller::Controller(" << design
        << "::Design* design, const std::string& parameterFile)\n"
        << "    : VexlorWrapper::Controller(" << quoted(d_.host)
        << ", \"\", design, parameterFile) {\n"
        << "    for (const char* label : {" << labels << "})\n"
        << "        _deviceMap.emplace(label, std::make_unique<" << design
        << "::Device>(label, this));\n"
        << "}\n\n"
        << "// The devices go in label order, before the base part.\n"
        << "Controller::~Controller() {\n"
        << "    while (!_deviceMap.empty()) _deviceMap.erase(_deviceMap.begin());\n"
        << "}\n\n"
        << "VexlorWrapper::Device* Controller::getDevice(const std::string& name) const {\n"
        << "    const auto found = _deviceMap.find(name);\n"
        << "    if (found == _deviceMap.end())\n"
        << "        throw Vexlor::VexlorException(VEXLOR_HERE, Vexlor::PARAM_UNKNOWN_DEVICE_NAME,\n"
        << "                                      name + \"/\" + getVexlorPLC()->getName());\n"
        << "    return found->second.get();\n"
        << "}\n\n"
        << design << "::Device* Controller::device(const std::string& label) const {\n"
        << "    return static_cast<" << design << "::Device*>(getDevice(label));\n"
        << "}\n\n"
        << "}  // namespace " << du << "\n";
    return out.str();
}

// The generated getters look their register up on every call and keep no pointer. That is why a
// register lacking in the parameter file shows up when its getter is called and not when the
// device is made.
std::string WrapperCode::deviceHeader() const {
    const std::string& design = d_.design;
    const std::string guard = CppName::upper(design) + "_DEVICE_H";
    std::ostringstream out;
    out << "#include <vexlor/interface/equipment/Device.h>\n"
        << "#include <vexlor/wrapper/Device.h>\n\n"
        << "#include <string>\n\n"
        << "namespace " << design << " {\n\n"
        << comment("A device of the design " + design +
                       ": a getter for each of its registers. A register that the "
                       "controller's parameter file lacks raises PARAM_UNKNOWN_REGISTER_NAME "
                       "when its getter is called.",
                   "")
        << "class Device : public VexlorWrapper::Device {\n"
        << "public:\n"
        << "    // A label that the parameter file does not declare raises "
           "PARAM_UNKNOWN_DEVICE_NAME.\n"
        << "    Device(const std::string& label, VexlorWrapper::Controller* controller);\n"
        << "    ~Device() override;\n";
    // Runs on across the blocks and must not be reset for each one, since registerGetters_ is one
    // flat list. With blocks of 2 and 3 registers, the first uses the getters 0 and 1 and the
    // second 2 to 4.
    size_t k = 0;
    for (const Block& block : d_.blocks) {
        out << "\n    // Block " << block.name << ", " << block.mode << ".\n";
        for (const std::string& reg : block.registers)
            out << "    Vexlor::Register* " << registerGetters_[k++] << "() const { return named("
                << quoted(reg) << "); }\n";
    }
    out << "\nprivate:\n"
        << "    Vexlor::Register* named(const char* name) const { return "
           "getVexlorDevice()->getRegister(name); }\n"
        << "};\n\n"
        << "}  // namespace " << design << "\n";
    return headerFile(guard, out.str());
}

// The getters are inline in the header, so the constructor and the destructor are all that is left
// for the source file.
std::string WrapperCode::deviceSource() const {
    const std::string& design = d_.design;
    std::ostringstream out;
    out << "#include \"" << design << "Device.h\"\n\n"
        << "namespace " << design << " {\n\n"
        << "Device::Device(const std::string& label, VexlorWrapper::Controller* controller)\n"
        << "    : VexlorWrapper::Device(label, controller) {}\n\n"
        << "Device::~Device() = default;\n\n"
        << "}  // namespace " << design << "\n";
    return out.str();
}

// The generated main uses the result of getInstance without a null test, because it is the first
// call in the process and makes the unit itself. The inner braces destroy the controller before
// main returns, while the deploy unit and the design it points to still exist.
std::string WrapperCode::testProgram() const {
    const std::string& du = d_.deployUnit;
    std::ostringstream out;
    out << "// The test program of the deploy unit " << du << ": prints the deploy unit's name,\n"
        << "// builds the controller from " << d_.parameterFile << " in the working directory and\n"
        << "// connects with the checksum comparison. It catches nothing: a failure ends the\n"
        << "// process abnormally, after the library has logged it on standard error.\n"
        << "#include <vexlor/wrapper/DeployConfig.h>\n\n"
        << "#include <iostream>\n#include <string>\n\n"
        << "#include \"" << du << "Controller.h\"\n"
        << "#include \"" << du << "DeployUnit.h\"\n\n"
        << "int main() {\n"
        << "    const std::string logTopics = \"ERROR\";\n"
        << "    const VexlorWrapper::DeployConfig globalConfig;\n"
        << "    " << du << "::DeployUnit* du = " << du
        << "::DeployUnit::getInstance(logTopics, globalConfig);\n"
        << "    std::cout << du->getName() << std::endl;\n"
        << "    {\n"
        << "        " << du << "::Controller controller(du->get" << d_.design << "(), "
        << quoted(d_.parameterFile) << ");\n"
        << "        controller.connect();\n"
        << "    }\n"
        << "    return 0;\n"
        << "}\n";
    return out.str();
}

// Builds the classes and the test program against the installed library, found by
// find_package (CMAKE_PREFIX_PATH names a prefix outside the system's).
std::string WrapperCode::buildFile() const {
    // The ${...} parts are plain text to C++ and reach the file unchanged, for CMake to fill in.
    // The library's include directory and its link to Vexlor are PUBLIC, so the test program gets
    // both by linking the classes.
    const std::string& du = d_.deployUnit;
    std::ostringstream out;
    // The EXISTS test lets the generated project configure without the parameter file. COPYONLY
    // copies the file byte for byte, so text in it that looks like a CMake variable is not
    // replaced.
    out << "# The client of the deploy unit " << du << ", written by vexlor generate: the\n"
        << "# wrapper classes and the test program " << du << "-test, against the installed\n"
        << "# Vexlor (-DCMAKE_PREFIX_PATH=PREFIX for an install outside /usr).\n"
        << "cmake_minimum_required(VERSION 3.16)\n"
        << "project(" << du << " LANGUAGES CXX)\n\n"
        << "set(CMAKE_CXX_STANDARD 17)\n"
        << "set(CMAKE_CXX_STANDARD_REQUIRED ON)\n\n"
        << "find_package(Vexlor REQUIRED)\n\n"
        << "add_library(" << du << "_classes STATIC\n"
        << "    " << du << "DeployUnit.cpp " << d_.design << "Design.cpp " << du
        << "Controller.cpp " << d_.design << "Device.cpp)\n"
        << "target_include_directories(" << du << "_classes PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})\n"
        << "target_link_libraries(" << du << "_classes PUBLIC Vexlor::vexlor)\n\n"
        << "add_executable(" << du << "-test main.cpp)\n"
        << "target_link_libraries(" << du << "-test PRIVATE " << du << "_classes)\n\n"
        << "# The test program reads " << d_.parameterFile << " from its working directory.\n"
        << "if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/" << d_.parameterFile << ")\n"
        << "    configure_file(" << d_.parameterFile << " ${CMAKE_CURRENT_BINARY_DIR}/"
        << d_.parameterFile << " COPYONLY)\n"
        << "endif()\n";
    return out.str();
}

}  // namespace VexlorCli
