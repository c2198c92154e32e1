# The fuzz targets: fuzz/<name>_fuzzer.cpp, seeds in fuzz/corpus/<name>, inputs that once
# failed in fuzz/regressions/<name>. Shared by fuzz/ and tests/fuzz-regressions/.
set(VEXLOR_FUZZ_TARGETS param_file modbus_reply register_image decoder s7_reply)
# Targets of the tool's parsers (the value texts of write, the layouts of new): built
# where the tool is.
set(VEXLOR_FUZZ_TOOL_TARGETS value_text layout)
