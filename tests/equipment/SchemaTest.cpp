// The XML Schema of the format against every parameter file of the repository: each
// file the library builds a controller from passes it, and files whose structure the
// library refuses fail it.
#include <gmock/gmock.h>
#include <vexlor/interface/utility/XMLParser.h>

#include <algorithm>

#include "EquipmentTestSupport.h"

namespace {

using namespace Vexlor;

const std::string schema = std::string(VEXLOR_SOURCE_DIR) + "/share/vexlorparam.xsd";

std::vector<std::string> repositoryFiles() {
    return vexlor_test::repositoryParamFiles(VEXLOR_SOURCE_DIR);
}

using SchemaTest = vexlor_test::ServiceTest;

TEST_F(SchemaTest, EveryFileTheLibraryBuildsPassesTheSchema) {
    size_t built = 0;
    for (const std::string& file : repositoryFiles()) {
        SCOPED_TRACE(file);
        try {
            controller(file);
        } catch (const VexlorException&) {
            continue;  // refused by the library: the schema may refuse it too
        }
        ++built;
        const std::optional<std::string> text = XMLParser::readFile(file);
        ASSERT_TRUE(text.has_value());
        for (const XMLFailure& failure : XMLParser::validateText(*text, schema))
            ADD_FAILURE() << "line " << failure.line << ": " << failure.reason;
    }
    // The examples, the test data and the fuzz seeds: dozens of files.
    EXPECT_GE(built, 30u);
}

TEST_F(SchemaTest, StructuralFaultsFailTheSchema) {
    struct Case {
        const char* file;
        const char* reason;
    };
    const Case cases[] = {
        {"not-a-class.vexlorparam", "Element 'VEXLOR-Klass': This element is not expected."},
        {"string-without-length.vexlorparam", ""},  // string-len only matters for a String
        {"class-without-instance.vexlorparam", "Missing child element(s)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<XMLFailure> failures =
            XMLParser::validateText(*XMLParser::readFile(vexlor_test::dataFile(c.file)), schema);
        if (*c.reason == '\0') {
            EXPECT_TRUE(failures.empty());
            continue;
        }
        ASSERT_FALSE(failures.empty());
        EXPECT_THAT(failures.front().reason, testing::HasSubstr(c.reason));
        EXPECT_GT(failures.front().line, 0);
    }
    const std::vector<XMLFailure> unreadable =
        XMLParser::validateText("<VEXLOR-Param/>", "no-such-schema.xsd");
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_EQ(unreadable.front().reason, "the XML Schema no-such-schema.xsd cannot be read");
}

}  // namespace
