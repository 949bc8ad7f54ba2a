#include "manager/Template.h"
#include "system/Cp1252.h"
#include "templates/TemplateFixtures.h"
#include "ui/InsertionTables.h"

#include <gtest/gtest.h>

using namespace varlisk;

namespace {

// What the value list and the menus insert must be a name the expander
// replaces: a name offered by the editor but unknown to the expander would
// reach the output as it was typed.
TEST(InsertionTables, EveryValueTheEditorInsertsExpandsOnAFullRecord) {
    const TCardValues record = test::FullRecord();
    const QStringList captions = InsertionListCaptions(TInsertionListKind::Values);
    ASSERT_FALSE(captions.isEmpty());
    for (int row = 0; row < captions.size(); ++row) {
        const std::string name = ToCp1252(InsertionTextForItem(TInsertionListKind::Values, row, captions[row]));
        SCOPED_TRACE(name);
        ASSERT_FALSE(name.empty());
        for (const bool lowercase : {false, true}) {
            std::string value;
            ASSERT_NO_THROW(value = ExpandTemplate(record, "<" + name + ">", lowercase));
            EXPECT_NE(value, "<" + name + ">");
            EXPECT_GT(value.size(), 2u) << "empty value";
            EXPECT_EQ(value.find(name), std::string::npos);
        }
    }
}

} // namespace
