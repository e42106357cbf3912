// The fixture every chip test starts from: a fresh simulated chip, the
// simulated kernel installed, nothing mapped.
#ifndef ZSIM_FIXTURE_H
#define ZSIM_FIXTURE_H

#include <gtest/gtest.h>

#include "zsim.h"
#include "zsim_os.h"

class SimTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    zsim::Chip &chip = zsim::Chip::instance();
};

#endif
