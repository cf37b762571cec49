// SPDX-License-Identifier: MIT
// What the port worker may read, against /proc/ioports as a QEMU guest's
// kernel shows it (fixtures/ioports_guest: one kernel UART, ttyS0 at
// 0x3F8, and 0x2F8 unclaimed) and as a reader without CAP_SYS_ADMIN sees
// it (every range 0000-0000).
#include "helper/port_policy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "temp_dir.h"

namespace tevla {
namespace {

std::unique_ptr<IoClaims> Claims(const std::string& text) {
    auto claims = std::make_unique<IoClaims>();
    ParseIoports(text, *claims);
    return claims;
}

std::unique_ptr<IoClaims> Fixture(const char* name) {
    return Claims(testing::ReadAll(std::filesystem::path(TEVLA_FIXTURES) / name));
}

TEST(Ioports, ParsesRangesTheirNestingAndTheirClaimants) {
    const auto claims = Fixture("ioports_guest");
    ASSERT_TRUE(claims->known);
    ASSERT_EQ(claims->count, 34u);
    const IoClaim& keyboard = claims->ranges[5];
    EXPECT_EQ(keyboard.first, 0x60u);
    EXPECT_EQ(keyboard.last, 0x60u);
    EXPECT_EQ(keyboard.depth, 1);
    EXPECT_STREQ(keyboard.name, "keyboard");
    const IoClaim& piix = claims->ranges[13];
    EXPECT_EQ(piix.depth, 2);
    EXPECT_STREQ(piix.name, "ata_piix");
    EXPECT_STREQ(claims->ranges[8].name, "dma page reg") << "a name with spaces, whole";
    EXPECT_TRUE(IsBusWindow(claims->ranges[0]));
    EXPECT_FALSE(IsBusWindow(claims->ranges[13]));
}

// Anything that cannot be read whole leaves the claims unknown: then
// nothing is read, rather than an address a driver may own.
TEST(Ioports, WhatCannotBeReadWholeLeavesTheClaimsUnknown) {
    std::string many;
    for (int i = 0; i <= 512; ++i) many += "  0100-0100 : x\n";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"the view of a reader without CAP_SYS_ADMIN",
         testing::ReadAll(std::filesystem::path(TEVLA_FIXTURES) / "ioports_unprivileged")},
        {"nothing at all", ""},
        {"a line of another form", "0000-0cf7 : PCI Bus 0000:00\n  0060 : keyboard\n"},
        {"no claimant", "0060-0060\n"},
        {"a range that ends before it starts", "0064-0060 : keyboard\n"},
        {"more ranges than are kept", many},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(Claims(c.text)->known) << c.what;
    }
}

TEST(PortPolicy, ReadsOnlyAReadersRegistersWhereNoDriverClaimsThem) {
    const auto guest = Fixture("ioports_guest");
    const auto unprivileged = Fixture("ioports_unprivileged");
    const struct {
        const char* what;
        const IoClaims& claims;
        std::uint16_t address, base;
        PortVerdict verdict;
        const char* claimant;
    } cases[] = {
        {"the built-in port's 8251A status", *guest, 0x32, 0x32, PortVerdict::kAllowed, ""},
        {"the built-in port's 8255 port B", *guest, 0x33, 0x33, PortVerdict::kAllowed, ""},
        {"an unclaimed card's MCR", *guest, 0x2FC, 0x2F8, PortVerdict::kAllowed, ""},
        {"an unclaimed card's MSR", *guest, 0x2FE, 0x2F8, PortVerdict::kAllowed, ""},
        {"a card's MCR at base 0", *guest, 0x4, 0x0, PortVerdict::kClaimed, "dma1"},
        {"an address only a PCI bus window holds", *guest, 0xD04, 0xD00, PortVerdict::kAllowed, ""},
        // Registers no reader reads, wherever they are.
        {"an unclaimed UART's receive buffer", *guest, 0x2F8, 0x2F8, PortVerdict::kNotNeeded, ""},
        {"its IIR", *guest, 0x2FA, 0x2F8, PortVerdict::kNotNeeded, ""},
        {"its LSR", *guest, 0x2FD, 0x2F8, PortVerdict::kNotNeeded, ""},
        {"a register below its base", *guest, 0x2FC, 0x300, PortVerdict::kNotNeeded, ""},
        // A "base" no UART can have makes base+4 and base+6 some UART's
        // receive buffer, IIR or LSR, or another device's port.
        {"the MCR of base 0x2F4: 0x2F8, a receive buffer", *guest, 0x2F8, 0x2F4,
         PortVerdict::kNotNeeded, ""},
        {"the MSR of base 0x2F4: 0x2FA, an IIR", *guest, 0x2FA, 0x2F4, PortVerdict::kNotNeeded, ""},
        {"the MCR of base 0x2F9: 0x2FD, an LSR", *guest, 0x2FD, 0x2F9, PortVerdict::kNotNeeded, ""},
        {"the keyboard's port, as a register of no UART", *guest, 0x60, 0x60,
         PortVerdict::kNotNeeded, ""},
        // Claimed: the innermost range names the driver.
        {"card:5C's MCR, the keyboard controller's data", *guest, 0x60, 0x5C, PortVerdict::kClaimed,
         "keyboard"},
        {"card:3FA's MCR, ttyS0's MSR", *guest, 0x3FE, 0x3FA, PortVerdict::kClaimed, "serial"},
        {"card:3F4's MCR, ttyS0's receive buffer", *guest, 0x3F8, 0x3F4, PortVerdict::kClaimed,
         "serial"},
        {"the kernel's own UART's MCR", *guest, 0x3FC, 0x3F8, PortVerdict::kClaimed, "serial"},
        {"the kernel's own UART's MSR", *guest, 0x3FE, 0x3F8, PortVerdict::kClaimed, "serial"},
        {"the RTC", *guest, 0x74, 0x70, PortVerdict::kClaimed, "rtc0"},
        {"a PCI device's driver under its device", *guest, 0x176, 0x172, PortVerdict::kClaimed,
         "ata_piix"},
        {"a PCI device with no driver", *guest, 0x70C, 0x708, PortVerdict::kClaimed,
         "0000:00:01.3"},
        {"the PCI configuration ports", *guest, 0xCFC, 0xCF8, PortVerdict::kClaimed, "PCI conf1"},
        // Without the claims, a reader's register is not read either.
        {"unknown claims: the built-in port", *unprivileged, 0x32, 0x32,
         PortVerdict::kClaimsUnknown, ""},
        {"unknown claims: a card's MCR", *unprivileged, 0x2FC, 0x2F8, PortVerdict::kClaimsUnknown,
         ""},
        {"unknown claims: a register no reader reads", *unprivileged, 0x2F8, 0x2F8,
         PortVerdict::kNotNeeded, ""},
    };
    for (const auto& c : cases) {
        const PortJudgement judgement = JudgePortRead(c.address, c.base, c.claims);
        EXPECT_EQ(judgement.verdict, c.verdict) << c.what;
        EXPECT_STREQ(judgement.claim ? judgement.claim->name : "", c.claimant) << c.what;
    }
}

}  // namespace
}  // namespace tevla
