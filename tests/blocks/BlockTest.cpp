// Block objects as a controller builds them from its parameter file: buffers and
// their sizes, the two objects of a read-write block, block keys and lookups, the
// synchronization lists, custom windows, and the layouts that are refused.

#include <algorithm>
#include <limits>

#include "BlockTestSupport.h"

namespace {

using namespace Vexlor;
using vexlor_test::dataFile;
using vexlor_test::EditedParamFile;
using vexlor_test::raisedCode;

// Shared helpers for building a controller and reaching its blocks. The tests look at blocks
// through PLCTestPeer, while errors are provoked by building a controller from an edited parameter
// file or by calling the controller's own methods.
class BlockTest : public vexlor_test::ServiceTest {
protected:
    // The direction must be Input or Output, even for a read-write block, since the two sides are
    // separate objects; InOut raises UNEXPECTED_ERROR. The cast is unchecked, so it relies on the
    // peer handing back a PLCBlock.
    PLCBlock* block(const PLC* plc, const std::string& name, AccessType accessType) {
        return static_cast<PLCBlock*>(PLCTestPeer::block(*plc, name, accessType));
    }
    // The code building a controller from an edited copy of `base` raises.
    ErrorCode refusal(const std::string& base, const std::vector<EditedParamFile::Edit>& edits,
                      std::string* message = nullptr) {
        // A named local keeps the edited copy alive while the lambda below has the controller
        // built from its path.
        const EditedParamFile file(base, edits);
        return raisedCode([&] { controller(file.path()); }, message);
    }
};

// An empty buffer also counts as all zero, so a caller that wants proof of real content has to
// check the buffer size as well.
bool allZero(const PLCBlock& block) {
    const uint8_t* bytes = block.getBuffer();
    return std::all_of(bytes, bytes + block.getBufferSize(), [](uint8_t b) { return b == 0; });
}

TEST_F(BlockTest, BlockModeBufferHoldsEveryDeviceDeviceModeBufferOne) {
    // Expected buffer sizes in bytes. Block mode holds three devices in one buffer: 3 x 36 = 108
    // for Acq, 3 x 12 = 36 for Setting and 3 x 4 = 12 for Param. Device mode holds one device, so
    // there the sizes are 36, 12 and 4.
    struct Case {
        const char* file;
        uint64_t acq, setting, param;
    };
    const Case cases[] = {{"blk_s7_block.vexlorparam", 108, 36, 12},
                          {"blk_s7_device.vexlorparam", 36, 12, 4},
                          {"blk_mb_block.vexlorparam", 108, 36, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const PLC* plc = controller(dataFile(c.file));
        const PLCBlock* acq = block(plc, "Acq", Input);
        EXPECT_EQ(acq->getBufferSize(), c.acq);
        // The mem-size is that of one device, so it stays 36 in all three files while the buffer
        // size is 108 or 36.
        EXPECT_EQ(acq->getMemSize(), 36u);
        EXPECT_TRUE(allZero(*acq));
        EXPECT_EQ(block(plc, "Setting", Output)->getBufferSize(), c.setting);
        EXPECT_EQ(block(plc, "Param", Input)->getBufferSize(), c.param);
        EXPECT_EQ(block(plc, "Param", Output)->getBufferSize(), c.param);
    }
}

TEST_F(BlockTest, ReadWriteBlockGivesAnInputAndAnOutputBlockWithBuffersOfTheirOwn) {
    const PLC* plc = controller(dataFile("blk_s7_block.vexlorparam"));
    PLCBlock* in = block(plc, "Param", Input);
    PLCBlock* out = block(plc, "Param", Output);

    // Fatal on purpose: if both lookups gave one object, comparing its buffer with itself would
    // say nothing.
    ASSERT_NE(in, out);
    EXPECT_NE(in->getBuffer(), out->getBuffer());
    for (const PLCBlock* b : {in, out}) {
        // Both objects report the access type declared for the block, not the direction they were
        // looked up by. Code that holds one of them therefore cannot tell from getAccessType()
        // whether it is the input or the output side.
        EXPECT_EQ(b->getAccessType(), InOut);
        EXPECT_EQ(Block::whichAccessType(b->getAccessType()), "READ-WRITE");
        EXPECT_TRUE(b->hasInputAccess());
        EXPECT_TRUE(b->hasOutputAccess());
        EXPECT_EQ(b->getName(), "Param");
        EXPECT_EQ(b->getAddress(), 12u);
    }
    // A one-way block allows access only in its own direction, which is what the mismatch errors
    // of send and recv depend on.
    const PLCBlock* acq = block(plc, "Acq", Input);
    EXPECT_TRUE(acq->hasInputAccess());
    EXPECT_FALSE(acq->hasOutputAccess());
    EXPECT_FALSE(block(plc, "Setting", Output)->hasInputAccess());
}

TEST_F(BlockTest, BlocksAreKeyedByNameAndDirectionAndFoundOnlyInTheirDirection) {
    PLC* plc = controller(dataFile("blk_s7_block.vexlorparam"));
    std::vector<std::string> keys;
    // The suffix of a key names the direction of the object, not the declared access type, so the
    // read-write Param appears twice and no key ends in READ-WRITE. The map runs in text order,
    // which puts ParamREAD-ONLY before ParamWRITE-ONLY.
    for (const auto& entry : PLCTestPeer::blockMap(*plc)) keys.push_back(entry.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"AcqREAD-ONLY", "ParamREAD-ONLY", "ParamWRITE-ONLY",
                                              "SettingWRITE-ONLY"}));

    // Two failures are kept apart: a name that exists only in the other direction gives an
    // access-type mismatch, and a name that exists in neither gives an unknown block. Names are
    // case-sensitive, so "acq" is unknown although "Acq" exists.
    std::string message;
    EXPECT_EQ(raisedCode([&] { plc->send("Acq"); }, &message), PARAM_ACCESS_TYPE_MISMATCH);
    EXPECT_EQ(message, "Use of inappropriate method (access-type) to access the block: Acq");
    EXPECT_EQ(raisedCode([&] { plc->getDevice("first")->recv("Setting"); }),
              PARAM_ACCESS_TYPE_MISMATCH);
    EXPECT_EQ(raisedCode([&] { plc->recv("acq"); }, &message), PARAM_UNKNOWN_BLOCK_NAME);
    EXPECT_EQ(message, "Unknown block-name: acq");
    // Near misses of a key: a name that is a prefix of one, or a key text itself.
    for (const char* name : {"Ac", "AcqR", "AcqREAD-ONLY", "", "Acq "})
        EXPECT_EQ(raisedCode([&] { plc->recv(name); }), PARAM_UNKNOWN_BLOCK_NAME) << name;
    // InOut is no lookup direction because no key stands for both sides; it is refused before the
    // name can matter.
    EXPECT_EQ(raisedCode([&] { block(plc, "Acq", InOut); }, &message), UNEXPECTED_ERROR);
    EXPECT_EQ(message, "Input or Output argument is required!");
}

TEST(BlockDirectionTest, KeywordsInAnyCaseGiveTheDirectionAndBack) {
    const std::pair<const char*, AccessType> keywords[] = {
        {"write-only", Output}, {"Read-Only", Input}, {"READ-WRITE", InOut}};
    for (const auto& keyword : keywords)
        EXPECT_EQ(Block::whichAccessType(keyword.first), keyword.second);
    // The way back gives the upper-case form, whatever case the keyword was read in.
    EXPECT_EQ(Block::whichAccessType(Output), "WRITE-ONLY");
    EXPECT_EQ(Block::whichAccessType(Input), "READ-ONLY");
    EXPECT_EQ(Block::whichAccessType(InOut), "READ-WRITE");

    std::string message;
    EXPECT_EQ(raisedCode([] { Block::whichAccessType("ReadOnly"); }, &message),
              DATA_UNKNOWN_ACCESS_TYPE);
    // The message shows the keyword in lower case, "readonly" for "ReadOnly", as it is lowered
    // before it is compared. What makes it wrong is the missing hyphen, not the capitals.
    EXPECT_EQ(message, "Block Design has a wrong access-type: readonly");
    EXPECT_EQ(raisedCode([] { Block::whichAccessType(static_cast<AccessType>(3)); }, &message),
              DATA_UNKNOWN_ACCESS_TYPE);
    // A value outside the three directions has no keyword to show, so the message carries its
    // number.
    EXPECT_EQ(message, "Block Design has a wrong access-type: 3");
}

// The transparent lookup must order a key exactly as the key text would be ordered,
// or the map could miss blocks it holds.
TEST(BlockKeyTest, OrdersLikeTheConcatenatedText) {
    // Chosen to end or differ at each place where a comparison can go wrong: inside the name, at
    // the seam between name and suffix, inside the suffix and past its end. "\xff" must sort after
    // ASCII, as std::string compares bytes as unsigned. The last text has an explicit length to
    // keep its zero byte, and sorts after "A" but before "Ac".
    const std::string texts[] = {"",
                                 "A",
                                 "Ac",
                                 "Acq",
                                 "AcqREAD",
                                 "AcqREAD-ONLY",
                                 "AcqREAD-ONLYX",
                                 "AcqWRITE-ONLY",
                                 "AcqData",
                                 "AcqDataREAD-ONLY",
                                 "Acq-",
                                 "B",
                                 "READ-ONLY",
                                 "\xff",
                                 std::string("A\0", 2)};
    const std::string_view names[] = {"", "A", "Acq", "AcqData", "\xff"};
    // The empty suffix makes the key equal to the bare name, so the seam falls at the very end of
    // the text.
    const std::string_view suffixes[] = {Block::inputKeySuffix, Block::outputKeySuffix, ""};
    for (std::string_view name : names)
        for (std::string_view suffix : suffixes) {
            const BlockKey key{name, suffix};
            const std::string joined = std::string(name) + std::string(suffix);
            for (const std::string& text : texts) {
                // Both directions are needed because an ordered map treats two keys as equal when
                // neither is less. For "Acq" with the input suffix against "AcqREAD-ONLY", both
                // comparisons must be false; against "AcqWRITE-ONLY" only the first is true, as R
                // sorts before W.
                EXPECT_EQ(key < text, joined < text) << joined << " vs " << text;
                EXPECT_EQ(text < key, text < joined) << text << " vs " << joined;
            }
        }
}

TEST_F(BlockTest, SynchronizationListsTakeMasterInputsAndSlaveOutputsInCreationOrder) {
    const PLC* plc = controller(dataFile("blk_s7_block.vexlorparam"));
    // Param is in the input list through its input object only; its output object shares the
    // master register but must not show up here.
    EXPECT_EQ(PLCTestPeer::masterInputBlocks(*plc),
              (blockVectorType{block(plc, "Acq", Input), block(plc, "Param", Input)}));
    EXPECT_EQ(PLCTestPeer::slaveOutputBlocks(*plc),
              (blockVectorType{block(plc, "Setting", Output)}));
    EXPECT_TRUE(block(plc, "Acq", Input)->hasMasterRegister());
    EXPECT_FALSE(block(plc, "Acq", Input)->hasSlaveRegister());
    EXPECT_TRUE(block(plc, "Setting", Output)->hasSlaveRegister());
    EXPECT_FALSE(block(plc, "Setting", Output)->hasMasterRegister());
    // The output side of Param has a master register, which no output list wants.
    EXPECT_TRUE(block(plc, "Param", Output)->hasMasterRegister());

    // With the master and slave registers set to none, no block qualifies for either list, which
    // shows that membership comes from the registers and not from the direction alone.
    const EditedParamFile none(
        "blk_s7_block.vexlorparam",
        {{R"(address="2" synchro="master")", R"(address="2" synchro="none")"},
         {R"(address="0" synchro="slave")", R"(address="0" synchro="none")"},
         {R"(address="0" synchro="master")", R"(address="0" synchro="none")"}});
    const PLC* plain = controller(none.path());
    EXPECT_TRUE(PLCTestPeer::masterInputBlocks(*plain).empty());
    EXPECT_TRUE(PLCTestPeer::slaveOutputBlocks(*plain).empty());
}

TEST_F(BlockTest, CustomWindowUpToTheMemSizeIsAcceptedALargerOneChangesNothing) {
    PLC* plc = controller(dataFile("blk_s7_block.vexlorparam"));
    PLCBlock* in = block(plc, "Param", Input);
    PLCBlock* out = block(plc, "Param", Output);
    EXPECT_FALSE(in->withCustomAttributes());

    // The arguments are address, offset and size. Size 4 equals the mem-size of Param, so the
    // limit itself is allowed, and only the input object takes the window.
    plc->setReadBlockAttributes("Param", 5, 10, 4);
    EXPECT_TRUE(in->withCustomAttributes());
    EXPECT_EQ(in->getCustomAddress(), 5u);
    EXPECT_EQ(in->getCustomOffset(), 10u);
    EXPECT_EQ(in->getCustomSize(), 4u);
    EXPECT_FALSE(out->withCustomAttributes());

    std::string message;
    // Size 5 is one above the mem-size of 4. The address is still 5 and the size still 4
    // afterwards, so the check has to come before any of the values is stored.
    EXPECT_EQ(raisedCode([&] { plc->setReadBlockAttributes("Param", 6, 11, 5); }, &message),
              PARAM_EXCEEDED_BLOCK_SIZE);
    EXPECT_EQ(message, "The specified block-size exceeds the one allocated: 4");
    EXPECT_EQ(in->getCustomAddress(), 5u);
    EXPECT_EQ(in->getCustomSize(), 4u);

    // A size of 0 is accepted and still counts as a custom window. Each side is then reset by its
    // own call, leaving the other as it was.
    plc->setWriteBlockAttributes("Param", 1, 2, 0);
    EXPECT_TRUE(out->withCustomAttributes());
    plc->resetReadBlockAttributes("Param");
    EXPECT_FALSE(in->withCustomAttributes());
    EXPECT_TRUE(out->withCustomAttributes());
    plc->resetWriteBlockAttributes("Param");
    EXPECT_FALSE(out->withCustomAttributes());
    // Size 3 would fit easily, so the refusal comes from Acq having no output side.
    EXPECT_EQ(raisedCode([&] { plc->setWriteBlockAttributes("Acq", 1, 2, 3); }),
              PARAM_ACCESS_TYPE_MISMATCH);
}

TEST_F(BlockTest, CreationAndDeletionAreRecordedAsAllocationDetails) {
    // The topics are static and shared by every test in the process, so they are put back once the
    // log has been captured.
    const uint64_t saved = Log::topics_;
    Log::topics_ = ALLOC | DEBUG;
    testing::internal::CaptureStderr();
    cluster()->getPLC("plc-s7-1", dataFile("blk_s7_block.vexlorparam"));
    // Deleting the service here, while stderr is still captured, brings the destructor and delete
    // lines into the log. The fixture's pointer is then cleared because it would dangle.
    service_->deleteInstance();
    service_ = nullptr;
    const std::string log = testing::internal::GetCapturedStderr();
    Log::topics_ = saved;

    // Each text is searched for separately, so the order of the log lines is not checked. The
    // output side of Param shows hasMaster: yes and a buffer of 3 x 4 = 12 bytes.
    for (const char* text :
         {"Block (create): Acq, plc: plc-s7-1, access: Input, hasMaster: yes, hasSlave: no, "
          "address: 10, mem-size: 36, buffer-size: 108",
          "Block (create): Param, plc: plc-s7-1, access: Output, hasMaster: yes, hasSlave: no, "
          "address: 12, mem-size: 4, buffer-size: 12",
          "Action PLCRecvBlockMode (create): Acq", "Action PLCSendBlockMode (constructor): Setting",
          "Action PLCSendBlockMode (destructor): Setting", "Block (delete): Setting"})
        EXPECT_NE(log.find(text), std::string::npos) << text;
}

// A layout a transfer could not move whole, or that would reach past a buffer, is
// refused when the controller is built.
TEST_F(BlockTest, LayoutsThatDoNotFitAreRefusedWhenTheControllerIsBuilt) {
    // Each case edits one thing in a working file. PARAM_EXCEEDED_BLOCK_SIZE stands for values
    // that are valid alone but do not fit together; UNEXPECTED_ERROR stands for an attribute that
    // is out of range or no number.
    struct Case {
        const char* what;
        const char* base;
        std::vector<EditedParamFile::Edit> edits;
        ErrorCode code;
        std::vector<const char*> inMessage;
    };
    // The text the edits search for, so it has to match the parameter files character for
    // character.
    const std::string acqBlock = R"(<Block name="Acq" mode="read-only" size="36" mem-size="36")";
    // Three devices fill the 108 bytes, so 2 is the last instance address that fits. 3 x 21846 =
    // 65538 is above 65535. 3 x 6148914691236517206 is 2 more than 2^64 and would wrap to 2,
    // passing a check on the product alone, so the attribute range is checked first. The far
    // register ends at 38 + 2 = 40, beyond the mem-size of 36.
    const Case cases[] = {
        {"block-mode device beyond the buffer",
         "blk_s7_block.vexlorparam",
         {{R"(<Instance label="first" address="2"/>)", R"(<Instance label="first" address="3"/>)"}},
         PARAM_EXCEEDED_BLOCK_SIZE,
         {"exceeds the one allocated: 108", "block Acq", "device first", "address 3"}},
        {"S7 block-mode buffer one byte above 65535 (3 x 21846)",
         "blk_s7_block.vexlorparam",
         {{acqBlock, R"(<Block name="Acq" mode="read-only" size="36" mem-size="21846")"}},
         PARAM_EXCEEDED_BLOCK_SIZE,
         {"exceeds the one allocated: 65535", "block Acq", "3 x mem-size 21846"}},
        {"Modbus block-mode buffer above 65535",
         "blk_mb_block.vexlorparam",
         {{acqBlock, R"(<Block name="Acq" mode="read-only" size="36" mem-size="30000")"}},
         PARAM_EXCEEDED_BLOCK_SIZE,
         {"block Acq"}},
        {"a mem-size above what one transfer moves",
         "blk_s7_device.vexlorparam",
         {{acqBlock, R"(<Block name="Acq" mode="read-only" size="36" mem-size="65536")"}},
         UNEXPECTED_ERROR,
         {"'65536'", "attribute mem-size of element Block at line 11", "from 0 to 65535"}},
        {"a mem-size whose product would wrap",
         "blk_s7_block.vexlorparam",
         {{acqBlock,
           R"(<Block name="Acq" mode="read-only" size="36" mem-size="6148914691236517206")"}},
         UNEXPECTED_ERROR,
         {"attribute mem-size of element Block", "from 0 to 65535"}},
        {"a size beyond 64 bits' worth of bytes",
         "blk_s7_block.vexlorparam",
         {{acqBlock,
           R"(<Block name="Acq" mode="read-only" size="18446744073709551615" mem-size="36")"}},
         UNEXPECTED_ERROR,
         {"attribute size of element Block", "from 0 to 65535"}},
        {"a later class holds Acq with registers beyond its mem-size",
         "blk_s7_block.vexlorparam",
         {{"    </VEXLOR-Class>\n",
           "    </VEXLOR-Class>\n    <VEXLOR-Class name=\"Other\">\n"
           "      <Block name=\"Acq\" mode=\"read-only\" size=\"40\" mem-size=\"40\" "
           "address=\"20\">\n"
           "        <Register name=\"far\" format=\"uint16\" array-dim1=\"1\" array-dim2=\"1\" "
           "size=\"2\" mem-size=\"2\" address=\"38\" synchro=\"none\"/>\n      </Block>\n"
           "      <Instance label=\"other\" address=\"0\"/>\n    </VEXLOR-Class>\n"}},
         PARAM_EXCEEDED_BLOCK_SIZE,
         {"block Acq of mem-size 36", "device other", "registers that end at byte 40"}},
        {"a block mem-size that is not a number",
         "blk_s7_block.vexlorparam",
         {{acqBlock, R"(<Block name="Acq" mode="read-only" size="36" mem-size="x36")"}},
         UNEXPECTED_ERROR,
         {"Failed to convert the string: 'x36' to numeric type"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh for each case, so text left by an earlier refusal cannot satisfy the search below.
        std::string message;
        EXPECT_EQ(refusal(c.base, c.edits, &message), c.code);
        for (const char* part : c.inMessage)
            EXPECT_NE(message.find(part), std::string::npos) << part << " in: " << message;
    }
}

TEST_F(BlockTest, LargestBuffersThatOneTransferMovesAreAccepted) {
    // 3 x 21845 = 65535, exactly the limit; a mem-size one higher is among the refused layouts.
    const EditedParamFile s7Block(
        "blk_s7_block.vexlorparam",
        {{R"(<Block name="Acq" mode="read-only" size="36" mem-size="36")",
          R"(<Block name="Acq" mode="read-only" size="36" mem-size="21845")"}});
    EXPECT_EQ(block(controller(s7Block.path()), "Acq", Input)->getBufferSize(), 65535u);
    // In device mode the buffer holds one device, so the mem-size itself may go up to 65535.
    const EditedParamFile s7Device(
        "blk_s7_device.vexlorparam",
        {{R"(<Block name="Acq" mode="read-only" size="36" mem-size="36")",
          R"(<Block name="Acq" mode="read-only" size="36" mem-size="65535")"}});
    EXPECT_EQ(block(controller(s7Device.path()), "Acq", Input)->getBufferSize(), 65535u);
}

TEST_F(BlockTest, ControllersOfNiAreRefusedAtTheirFirstBlock) {
    std::string message;
    EXPECT_EQ(
        raisedCode([&] { controller(dataFile("ni-without-registers.vexlorparam")); }, &message),
        UNEXPECTED_ERROR);
    // The whole message is compared, including the line of the Block element, so moving that
    // element in the data file changes the expected text.
    EXPECT_EQ(message, "Support for NI-Devices is disabled (element Block at line 10 of " +
                           dataFile("ni-without-registers.vexlorparam") + ")");
}

}  // namespace
