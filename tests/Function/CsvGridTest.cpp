// CSV text into grids: row counting over CR and LF, lines, the quoting rules,
// and files found in the save area before the bundle.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Function/Function_CSV.h"
#include "IO/Linux/FileAreas.h"
#include "IO/Run_Settings.h"
#include "Support/Support_DsGrid.h"
#include "support/ScratchArea.h"

namespace {

// Rows top to bottom as "[a|b] [c|0]": strings as they stand, 0 for a number 0.
std::string Rows(int32_t handle)
{
    const CDS_Grid* g = g_DsGridPool.Find(handle);
    if (!g) return "<none>";
    std::string out;
    for (int32_t y = 0; y < g->Height(); ++y) {
        out += y ? " [" : "[";
        for (int32_t x = 0; x < g->Width(); ++x) {
            const RValue* c = g->Cell(x, y);
            if (x) out += "|";
            if (c->Kind() == VALUE_STRING)
                out += c->pRefString && c->pRefString->text ? c->pRefString->text : "";
            else
                out += c->Kind() == VALUE_REAL && c->val == 0 ? "0" : "?";
        }
        out += "]";
    }
    return out;
}

std::string FromCSV(const std::string& text)
{
    const int32_t h = CreateGridFromCSV(text.data(), static_cast<int64_t>(text.size()));
    const std::string rows = Rows(h);
    DestroyDsGrid(h);
    return rows;
}

TEST(CsvGrid, LinesBecomeRowsAndFieldsStayStrings)
{
    struct Case {
        const char* name;
        std::string text;
        const char* rows;
    };
    const Case cases[] = {
        {"LF after each line", "name,score\nann,12\n", "[name|score] [ann|12] [|0]"},
        {"CR LF after each line", "name,score\r\nann,12\r\n", "[name|score] [ann|12]"},
        {"no final break", "a,b\nc,d", "[a|b] [c|d]"},
        {"one line", "x", "[x]"},
        // The blank line is no line: what follows moves up, the last row keeps zeros.
        {"blank line", "a\n\nb\n", "[a] [b] [] [0]"},
        {"CR alone", "a\rb", "[a] [b]"},
        {"LF CR counts twice", "a\n\rb", "[a] [b] [0]"},
        // Longer lines are cut to the first line's columns, shorter ones keep zeros.
        {"ragged", "a,b\nc,d,e\nf\n", "[a|b] [c|d] [f|0] [|0]"},
        {"quoted comma", "\"x, y\",z", "[x, y|z]"},
        {"doubled quote in a section", "\"say \"\"hi\"\" now\",x", "[say \"hi\" now|x]"},
        {"empty quoted field", "\"\",b", "[|b]"},
        {"quote inside an unquoted field", "a\"\"b,c", "[a\"b|c]"},
        // The pairing runs across the fields of a line and not across lines.
        {"pairing across fields", "a\"b,c\"d\ne\"f,g", "[ab|c\"d] [ef|g]"},
        {"unclosed section", "\"a,b", "[a,b]"},
    };
    for (const Case& c : cases) EXPECT_EQ(FromCSV(c.text), c.rows) << c.name;
}

class CsvFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_scratch.Put("home/u/.keep", "");
        m_scratch.Put("assets/.keep", "");
        m_cwd = std::make_unique<CwdGuard>(m_scratch.Path());
        m_home = std::make_unique<EnvGuard>("HOME", m_scratch.At("home/u").c_str());
        Run_SetProjectName("Sheets");
        Run_SetWorkingDirectory("assets/");
        FileAreas_ResetForTests();
    }
    void TearDown() override
    {
        Run_SetProjectName("");
        Run_SetWorkingDirectory("");
        FileAreas_ResetForTests();
        m_home.reset();
        m_cwd.reset();
    }
    ScratchDir m_scratch;
    std::unique_ptr<CwdGuard> m_cwd;
    std::unique_ptr<EnvGuard> m_home;
};

TEST_F(CsvFile, SaveAreaFirstThenBundleElseNoGrid)
{
    m_scratch.Put("assets/both.csv", "bundle\n");
    m_scratch.Put("home/u/.config/Sheets/both.csv", "saved");
    m_scratch.Put("assets/only.csv", "b1,b2");
    m_scratch.Put("assets/empty.csv", "");
    m_scratch.Put("assets/nul.csv", std::string("\0a,b", 4));

    const int32_t live = g_DsGridPool.LiveCount();
    const int32_t both = LoadCSV("both.csv");
    EXPECT_EQ(Rows(both), "[saved]");
    const int32_t only = LoadCSV("only.csv");
    EXPECT_EQ(Rows(only), "[b1|b2]");
    EXPECT_EQ(LoadCSV("missing.csv"), -1);
    EXPECT_EQ(LoadCSV("empty.csv"), -1);
    EXPECT_EQ(LoadCSV("nul.csv"), -1);
    EXPECT_EQ(LoadCSV("../outside.csv"), -1);
    EXPECT_EQ(g_DsGridPool.LiveCount(), live + 2);
    DestroyDsGrid(both);
    DestroyDsGrid(only);
}

} // namespace
