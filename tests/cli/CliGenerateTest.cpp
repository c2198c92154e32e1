// vexlor generate: the AllTypes client reproduced, getters for every register, and
// names from the file that could not be C++ refused before anything is written.
#include <filesystem>

#include "CliRun.h"
#include "ScratchDir.h"

namespace cli_test {
namespace {

// The paths are relative and go unchanged both to the tool and to ScratchDir::read, so both must
// resolve them from the directory that holds examples and docs.
const std::string allTypesDir = "examples/AllTypes";
const std::string pumpsFile = "docs/examples/s7-pumps.vexlorparam";

// The nine reference files that are compared whole. The generator's message says 10, so a file
// added to its output changes this list and the number in that message together.
const char* const allTypesFiles[] = {
    "AllTypesDUDeployUnit.h", "AllTypesDUDeployUnit.cpp", "AllTypesDesign.h",
    "AllTypesDesign.cpp",     "AllTypesDUController.h",   "AllTypesDUController.cpp",
    "AllTypesDevice.h",       "AllTypesDevice.cpp",       "main.cpp",
};

// Counts direct entries only: a subdirectory counts as one, whatever it holds. A missing directory
// throws instead of giving 0, so a zero really means an existing, empty directory.
size_t filesIn(const std::string& dir) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++count;
    return count;
}

// Replaces each occurrence and resumes the search behind the inserted text. That matters for the
// case with two design classes, whose replacement ends with the searched text itself: searching
// from the same place again would never end. For the same reason `from` must not be empty.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

using CliGenerateTest = CliTest;

TEST_F(CliGenerateTest, ReproducesTheAllTypesClientByteForByte) {
    const ScratchDir dir;
    const CliResult r =
        runVexlor({"generate", allTypesDir + "/fakeParamFile.vexlorparam", "--out", dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole output is compared, so the tool must print the directory exactly as it was given
    // and nothing else.
    EXPECT_EQ(r.out, "vexlor generate: wrote 10 files to " + dir.path() + "\n");
    // The tenth: a CMakeLists.txt against the installed package (the folder's own builds
    // in the tree instead).
    EXPECT_EQ(filesIn(dir.path()), std::size(allTypesFiles) + 1);
    const std::string build = ScratchDir::read(dir.path() + "/CMakeLists.txt");
    for (const char* part :
         {"find_package(Vexlor REQUIRED)", "add_executable(AllTypesDU-test main.cpp)",
          "AllTypesDUDeployUnit.cpp AllTypesDesign.cpp AllTypesDUController.cpp AllTypesDevice.cpp",
          "configure_file(fakeParamFile.vexlorparam"})
        EXPECT_TRUE(contains(build, part)) << part << " in\n" << build;
    for (const std::string name : allTypesFiles) {
        SCOPED_TRACE(name);
        const std::string expected = ScratchDir::read(allTypesDir + "/" + name);
        // Two empty strings compare equal, so an empty reference would let the comparison below
        // pass without checking anything.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(ScratchDir::read(dir.path() + "/" + name), expected);
    }
}

// The deploy unit's name goes into the controller and deploy unit files (StationController.cpp),
// while the device file keeps the name of the design class (PumpDevice.h). The expected strings
// are pieces of generated source, so a change of spacing in the generator shows up here too.
TEST_F(CliGenerateTest, NamesTheDeploymentAndKeepsGettersApartFromTheBaseClass) {
    const ScratchDir dir;
    const CliResult r = runVexlor({"generate", pumpsFile, "--out", dir.path(), "--deploy-unit",
                                   "Station", "--version", "2.1", "--host", "plc-s7-1:1102"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string controller = ScratchDir::read(dir.path() + "/StationController.cpp");
    EXPECT_TRUE(contains(controller, "VexlorWrapper::Controller(\"plc-s7-1:1102\", \"\", design"));
    EXPECT_TRUE(contains(controller, "{\"pump1\", \"pump2\"}")) << controller;
    EXPECT_TRUE(contains(ScratchDir::read(dir.path() + "/StationDeployUnit.cpp"),
                         "VexlorWrapper::DeployUnit(\"Station\", \"2.1\""));
    const std::string device = ScratchDir::read(dir.path() + "/PumpDevice.h");
    EXPECT_TRUE(
        contains(device, "Vexlor::Register* getSpeed() const { return named(\"speed\"); }"));
    // Device::getLabel is the base class's: the register label gets another getter.
    EXPECT_TRUE(contains(device, "getLabelRegister() const { return named(\"label\"); }"))
        << device;
    EXPECT_TRUE(contains(device, "    // Block Setting, read-write.\n"));
}

// The file is untrusted: a name that is no plain C++ name stops the generation,
// and nothing is written.
TEST_F(CliGenerateTest, RefusesNamesThatAreNoSafeIdentifiers) {
    // Each case starts from this sound file and spoils one thing, by changed text or by an option.
    // If a searched text were no longer in it, the file would stay sound and the expected refusal
    // would not come, so the case fails instead of passing unnoticed.
    const std::string pumps = ScratchDir::read(pumpsFile);
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> options;
        const char* part;
    };
    // The searched names include their quotes, so only whole attribute values change. The quote in
    // the label is written as &quot; to keep the XML well formed: the parser turns it into pu"mp,
    // and the refusal then comes from the name check and not from the parser.
    const Case cases[] = {
        {"class with a semicolon",
         replaced(pumps, "\"Pump\"", "\"Pump;int\""),
         {},
         "class name 'Pump;int' is no safe C++ name"},
        {"class that is a keyword",
         replaced(pumps, "\"Pump\"", "\"class\""),
         {},
         "class name 'class'"},
        {"class named as a generated class",
         replaced(pumps, "\"Pump\"", "\"Controller\""),
         {},
         "class name 'Controller' is a class of the generated code"},
        {"label with a quote",
         replaced(pumps, "\"pump1\"", "\"pu&quot;mp\""),
         {},
         "device label 'pu\"mp'"},
        {"register with a dash",
         replaced(pumps, "\"speed\"", "\"sp-eed\""),
         {},
         "register name 'sp-eed'"},
        {"register with a reserved underscore pair",
         replaced(pumps, "\"speed\"", "\"sp__eed\""),
         {},
         "register name 'sp__eed'"},
        {"register starting with an underscore",
         replaced(pumps, "\"speed\"", "\"_speed\""),
         {},
         "register name '_speed'"},
        {"host with a quote", pumps, {"--host", "a\"b"}, "host 'a\"b'"},
        {"host with port 0", pumps, {"--host", "plc1:0"}, "the port of host 'plc1:0' is not"},
        {"host with a word for a port", pumps, {"--host", "plc1:x"}, "the port of host"},
        {"version with a blank", pumps, {"--version", "1 2"}, "version '1 2'"},
        {"deploy unit that is the design",
         pumps,
         {"--deploy-unit", "Pump"},
         "the deploy unit and the design both are Pump"},
        {"two design classes",
         replaced(
             pumps, "    <VEXLOR-Class name=\"Pump\">",
             "    <VEXLOR-Class name=\"Other\"><Block name=\"X\" mode=\"read-only\" size=\"0\" "
             "mem-size=\"0\" address=\"9\"/><Instance label=\"o1\" address=\"0\"/>"
             "</VEXLOR-Class>\n    <VEXLOR-Class name=\"Pump\">"),
         {},
         "deploys more than one design class (Other, Pump)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScratchDir dir;
        // The output gets a directory of its own, because the input file in the other one would
        // make the count below 1 instead of 0.
        const ScratchDir out;
        std::vector<std::string> args{"generate", dir.write("p.vexlorparam", c.file), "--out",
                                      out.path()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        expectFailure(runVexlor(args), 1, c.part);
        EXPECT_EQ(filesIn(out.path()), 0u);
    }
}

}  // namespace
}  // namespace cli_test
