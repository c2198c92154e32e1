#ifndef VEXLOR_TOOLS_VEXLOR_TEXTTABLE_H
#define VEXLOR_TOOLS_VEXLOR_TEXTTABLE_H

#include <ostream>
#include <string>
#include <vector>

namespace VexlorCli {

// Rows of cells printed in aligned columns, two blanks apart; the last cell of a
// row is not padded, so a value with blanks may end it.
class TextTable {
public:
    explicit TextTable(std::string indent = "") : indent_(std::move(indent)) {}

    void addRow(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
    bool empty() const noexcept { return rows_.empty(); }
    void print(std::ostream& out) const;

private:
    std::string indent_;
    std::vector<std::vector<std::string>> rows_;
};

}  // namespace VexlorCli

#endif
