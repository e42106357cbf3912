// The utility library's dialogues on a fresh simulated chip (ZeltoolsTest):
// standard input from a pipe holding what the test types (then closed, so a
// dialogue meets the end of input), the menu engine, the PCE dialogue's chip
// count and the utilisation screens' running figures back to their state at
// load before and after each test.
#ifndef DIALOGUE_FIXTURE_H
#define DIALOGUE_FIXTURE_H

#include <unistd.h>

#include <cstdio>
#include <string>

#include "zeltools/zelvane3/zvu_menu.h"
#include "zeltools/zelvane3/zvu_mmap.h"
#include "zeltools/zelvane3/zvu_pce.h"
#include "zeltools/zelvane3/zvu_util.h"
#include "zeltools_fixture.h"
#include "zsim.h"

class ZeltoolsDialogueTest : public ZeltoolsTest {
protected:
    void SetUp() override
    {
        ZeltoolsTest::SetUp();
        reset_library();
        saved_stdin_ = dup(STDIN_FILENO);
    }

    void TearDown() override
    {
        if (saved_stdin_ >= 0) {
            dup2(saved_stdin_, STDIN_FILENO);
            close(saved_stdin_);
        }
        clearerr(stdin);
        reset_library();
        ZeltoolsTest::TearDown();
    }

    /* Standard input from a pipe holding `text`, then closed. */
    void type(const std::string &text)
    {
        int p[2];
        ASSERT_EQ(0, pipe(p));
        ASSERT_EQ(static_cast<ssize_t>(text.size()), write(p[1], text.data(), text.size()));
        close(p[1]);
        dup2(p[0], STDIN_FILENO);
        close(p[0]);
        clearerr(stdin);
    }

    /* A register word of the chip, by register-window offset. */
    std::uint32_t reg(std::uint32_t offset) const { return const_cast<zsim::Chip &>(chip).peek(zsim::REGISTERS, offset); }
    std::uintptr_t base() const { return ZVUI_ZelvaneRegBaseGet(0); }

private:
    static void reset_library()
    {
        ZVUI_MenuTestReset();
        ZVUI_PceTestChips(0);
        ZVUI_UtilTestReset();
    }

    int saved_stdin_ = -1;
};

#endif
