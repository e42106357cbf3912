/*
 * The registers the utility library reads and writes by name, at their
 * offsets in the register space (the register map's MAP_ rows of the same
 * names), declared once with their access kinds. `block` is the host address
 * of a chip's register space (ZVUI_ZelvaneRegBaseGet, never 0 when used).
 */
#ifndef ZVU_REGISTERS_H
#define ZVU_REGISTERS_H

#include "zvl_access.h"

namespace zvu::reg {

/* ---- console UART ---- */
struct UartRbr : zvl::Reg<UartRbr, 0xC500, zvl::RO> { /* MAP_UART_RBR: receive data (RO); a read takes the character */
    static constexpr Field character{0, 8};
};
struct UartLsr : zvl::Reg<UartLsr, 0xC51C, zvl::RO> { /* MAP_UART_LSR: line status (RO) */
    static constexpr Field data_ready{0, 1};            /* a character waits in RBR */
};
static_assert(UartLsr::data_ready.get(0x61u) == 1u && UartRbr::character.get(0x103u) == 3u);

/* ---- engines ---- */
struct FunctionDisable : zvl::Reg<FunctionDisable, 0x10F04, zvl::RO> { /* MAP_FUNCTION_DISABLE_RFD (RO, fuses) */
    static constexpr Field engines{0, 12};                                /* bit e set: engine e absent (bits 1-11) */
};
static_assert(FunctionDisable::engines.get(0xF0000FFEu) == 0xFFEu);

/* ---- engine groups (Zelhives): program-RAM access, one block per group ---- */
inline constexpr uint32_t kZelhiveBlock = 0x100; /* group g's registers at + g x 0x100 */
struct PramAddress : zvl::Reg<PramAddress, 0x6400, zvl::RW, 4, kZelhiveBlock> {}; /* MAP_ZH<g>_PRADD: PRAM read pointer */
struct PramData : zvl::Reg<PramData, 0x6404, zvl::RO, 4, kZelhiveBlock> {};       /* MAP_ZH<g>_PRDATA: PRAM word there */

/* ---- bus monitors: the mode words whose blocking bits the dumps switch off ---- */
/* Blocking: bit 17 and bits 20-23 (mask 0x00F20000) of each mode word. */
#define ZVU_MODE_WORD(name, offset, map_name)                                                       \
    struct name : zvl::Reg<name, offset, zvl::RW> { /* map_name: bus-monitor mode (RW) */           \
        static constexpr Field block_low{17, 1};                                                    \
        static constexpr Field block_high{20, 4};                                                   \
    }
ZVU_MODE_WORD(Siu1HwmMode, 0x10290, MAP_SIU1_REG_HWM_MODE);
ZVU_MODE_WORD(Siu2HwmMode, 0x10490, MAP_SIU2_REG_HWM_MODE);
ZVU_MODE_WORD(Siu3HwmMode, 0x10624, MAP_SIU3_REG_HWM_MODE);
ZVU_MODE_WORD(Siu3iBiuHbm, 0x107F8, MAP_SIU3I_BIU_HBM);
ZVU_MODE_WORD(Siu4dHwmMode, 0x10A90, MAP_SIU4D_REG_HWM_MODE);
ZVU_MODE_WORD(Siu4xBiuHbm, 0x108F8, MAP_SIU4X_BIU_HBM);
ZVU_MODE_WORD(Srio1ErrorMode, 0x10CF8, MAP_SRIO1_REG_ERROR_MODE);
ZVU_MODE_WORD(Srio2ErrorMode, 0x110F8, MAP_SRIO2_REG_ERROR_MODE);
ZVU_MODE_WORD(PcieHbmEMode, 0x1151C, MAP_PCIE_REG_OF_HBM_E_MODE);
#undef ZVU_MODE_WORD
static_assert(Siu1HwmMode::pack(Siu1HwmMode::block_low(1), Siu1HwmMode::block_high(0xF)) == 0x00F20000u);

/* ---- thread arbiter ---- */
inline constexpr uint32_t kTaBaseRam = 0x1000; /* MAP_TA_BASE_RAM: base word n at + 4 n, n 0-511 */
inline constexpr uint32_t kTaBases = 512;

/* ---- agent arbiter (AA), by a group's address a (its priority, 0-7) and a
        limit class s (0-15): class k = 16 a + s ---- */
struct AaStlHigh : zvl::Reg<AaStlHigh, 0x7000, zvl::RW, 128, 8> {}; /* MAP_AA_STL: allowed TRSs 63-32 of class k */
struct AaStlLow : zvl::Reg<AaStlLow, 0x7004, zvl::RW, 128, 8> {};   /* MAP_AA_STL + 4: allowed TRSs 31-0 */
struct AaStc : zvl::Reg<AaStc, 0x7800, zvl::RW, 128, 4> {};         /* MAP_AA_STC: class k's maximum TRS count - 1 */
inline constexpr uint32_t kAaTrsAgentCnt = 0x7C00; /* MAP_AA_TRS_AGENT_CNT_*: byte 16 a + s, TRSs held now (RO) */
struct AaGmr : zvl::Reg<AaGmr, 0x7D00, zvl::RW> {                   /* MAP_AA_GMR */
    static constexpr Field polling{31, 1};
    static constexpr Field highest_address{28, 3};
};
struct AaZhCnts : zvl::Reg<AaZhCnts, 0x7D04, zvl::RO> { /* MAP_AA_ZH_CNTS: TRSs held per engine group */
    static constexpr Field zh1{24, 6};
    static constexpr Field zh2{16, 6};
    static constexpr Field zh3{8, 6};
    static constexpr Field zh4{0, 6};
};
struct AaAgentAddr : zvl::Reg<AaAgentAddr, 0x7D24, zvl::RW> { /* MAP_AA_AGENT_ADDR: 4 bits per agent group */
    static constexpr Fields group{0, 4, 7, 4};                  /* bit 3 enabled, bits 2-0 the group's address */
};
/* MAP_AA_GROUP<a>_AGENT_STCL_MSB / _LSB: 4-bit limit selectors, agents 8-15 and 0-7. */
struct AaStclMsb : zvl::Reg<AaStclMsb, 0x7D28, zvl::RW, 8, 8> {
    static constexpr Fields selector{0, 4, 8, 4};
};
struct AaStclLsb : zvl::Reg<AaStclLsb, 0x7D2C, zvl::RW, 8, 8> {
    static constexpr Fields selector{0, 4, 8, 4};
};
static_assert(AaStlHigh::at(16 * 2 + 3) == 0x7000 + 0x80 * 2 + 8 * 3 && AaStc::at(16 * 7 + 15) == 0x79FC);
static_assert(AaZhCnts::zh1.get(0x3F000000u) == 0x3Fu && AaAgentAddr::group[2].get(0xA00u) == 0xAu);

/* ---- CFU mapping tables: a pointer register selects an entry, each read of
        its data register returns it and moves on to the next ---- */
struct CfuTxSerMapPtr : zvl::Reg<CfuTxSerMapPtr, 0x6008, zvl::RW> {};   /* MAP_CFU_TX_REG_SER_MAP_PTR */
struct CfuTxSerMapData : zvl::Reg<CfuTxSerMapData, 0x600C, zvl::RW> {}; /* first port-map entry, 0x1FF none */
struct CfuTxPortMapPtr : zvl::Reg<CfuTxPortMapPtr, 0x6010, zvl::RW> {};
struct CfuTxPortMapData : zvl::Reg<CfuTxPortMapData, 0x6014, zvl::RW> {}; /* a CFU port number, 0x1FF free */
struct CfuRxSerMapPtr : zvl::Reg<CfuRxSerMapPtr, 0x6108, zvl::RW> {};
struct CfuRxSerMapData : zvl::Reg<CfuRxSerMapData, 0x610C, zvl::RW> {};
struct CfuRxPortMapPtr : zvl::Reg<CfuRxPortMapPtr, 0x6110, zvl::RW> {};
struct CfuRxPortMapData : zvl::Reg<CfuRxPortMapData, 0x6114, zvl::RW> {};
struct CfuRxPortPtr : zvl::Reg<CfuRxPortPtr, 0x6178, zvl::RW> {};   /* (port << 3) | word */
struct CfuRxPortData : zvl::Reg<CfuRxPortData, 0x617C, zvl::RW> {
    static constexpr Field agent{3, 5}; /* of word 5: the port's agent, 0-31 */
};

/* ---- the serials' enable and serial-arbiter registers ---- */
struct UpiUmr1r : zvl::Reg<UpiUmr1r, 0xC608, zvl::RW, 4, 0x100> {}; /* MAP_UPI<k>_UMR1R: receive mode */
struct UpiUmr1t : zvl::Reg<UpiUmr1t, 0xC600, zvl::RW, 4, 0x100> {}; /* MAP_UPI<k>_UMR1T: transmit mode */
inline constexpr uint32_t kEthPairBlock = 0x14000;  /* Ethernet MACs 2p+1 and 2p+2 at + p x stride */
inline constexpr uint32_t kEthPairStride = 0x2000;
inline constexpr uint32_t kEthPairMode = 0x04;      /* the pair's interface modes */
inline constexpr uint32_t kEthOddEnable = 0x80;     /* the odd MAC's enable bits */
inline constexpr uint32_t kEthEvenEnable = 0x90;    /* the even MAC's */
struct XgiEnable : zvl::Reg<XgiEnable, 0xD07C, zvl::RW, 2, 0x200> {};   /* XGI x's enable */
struct TdiTcr : zvl::Reg<TdiTcr, 0x12080, zvl::RW, 16, 0x100> {};       /* MAP_TDI<k>_TCR */
struct TdiSicr1 : zvl::Reg<TdiSicr1, 0x12088, zvl::RW, 16, 0x100> {};   /* MAP_TDI<k>_SICR1 */
struct TguTmr : zvl::Reg<TguTmr, 0x6208, zvl::RW, 16, 0x20> {};         /* MAP_TGU<i>_TMR */
struct ZseCntrl1 : zvl::Reg<ZseCntrl1, 0x25000, zvl::RW, 2, 0x100> {};  /* MAP_ZSE<j>_CNTRL_1 */
static_assert(TguTmr::at(15) == 0x63E8 && TdiSicr1::at(8) == 0x12888 && ZseCntrl1::at(1) == 0x25100);

/* ---- ECC counters (the low 16 bits of each word) ---- */
struct Siu1EccCntr : zvl::Reg<Siu1EccCntr, 0x102F0, zvl::RO> {};   /* MAP_SIU1_REG_ECC_CNTR: parameter bus */
struct Siu2EccCntr : zvl::Reg<Siu2EccCntr, 0x104F0, zvl::RO> {};   /* MAP_SIU2_REG_ECC_CNTR: packet bus */
struct Siu4dEccCntr : zvl::Reg<Siu4dEccCntr, 0x10AF0, zvl::RO> {}; /* MAP_SIU4D_REG_ECC_CNTR: application bus */
struct Siu4xEccCnt : zvl::Reg<Siu4xEccCnt, 0x108AC, zvl::RO> {};   /* MAP_SIU4X_ECC_CNT: host bus */
struct Siu3EccCounter : zvl::Reg<Siu3EccCounter, 0x10648, zvl::RO> {}; /* MAP_SIU3_REG_ECC_ERROR_COUNTER: internal */
struct CfuRxEccPtr : zvl::Reg<CfuRxEccPtr, 0x61D8, zvl::RW> {};    /* the CFU receive ECC counter's pointer */
struct CfuRxEccData : zvl::Reg<CfuRxEccData, 0x61DC, zvl::RO> {};
struct ZhEcc : zvl::Reg<ZhEcc, 0x6454, zvl::RO, 4, kZelhiveBlock> { /* engine group g's ECC word */
    static constexpr Field counter{0, 16};
    static constexpr Field address{16, 16};
};
struct PceEccCounters : zvl::Reg<PceEccCounters, 0x5880, zvl::RO, 4> {}; /* hash 1/2-bit, exact-match 1/2-bit */

/* ---- FMU address-error latch ---- */
struct FmuAe0 : zvl::Reg<FmuAe0, 0xA298, zvl::RO> { /* MAP_FMU_AE0 */
    static constexpr Field pc{0, 16};
};
struct FmuAe1 : zvl::Reg<FmuAe1, 0xA29C, zvl::RO> { /* MAP_FMU_AE1 */
    static constexpr Field latched{26, 1};
    static constexpr Field address_high{16, 3};     /* bits 18-16 of the address */
    static constexpr Field fifo{0, 14};
    static constexpr Field base{0, 3};
    static constexpr Field trs{0, 6};
};

/* ---- ZMM n (0-3) at 0x3000 + 0x800 n: FIFO f's registers ---- */
inline constexpr uint32_t kZmmBlock = 0x3000;
inline constexpr uint32_t kZmmStride = 0x800;
inline constexpr uint32_t kZmmFifoStart = 0x000;    /* MAP_ZM<n>_F<f>SA: + 4 f */
inline constexpr uint32_t kZmmFifoEnd = 0x100;      /* ..._F<f>EA */
inline constexpr uint32_t kZmmFifoCounter = 0x200;  /* ..._F<f>C */
inline constexpr uint32_t kZmmFifoMax = 0x300;      /* ..._F<f>MS */
inline constexpr uint32_t kZmmDebugBase = 0x4A0;    /* ..._DBF<f>B: + 4 (f - 8), FIFOs 8-15 */
inline constexpr uint32_t kZmmDebugOffset = 0x4E0;  /* ..._DBF<f>O */
struct ZmmAeL : zvl::Reg<ZmmAeL, 0x3500, zvl::RO, 4, kZmmStride> { /* corruption latch: the address */
    static constexpr Field caught{12, 1};
};
struct ZmmAeH : zvl::Reg<ZmmAeH, 0x3504, zvl::RO, 4, kZmmStride> {
    static constexpr Field fifo{0, 6};
    static constexpr Field trs{6, 5};
    static constexpr Field host{11, 1};
};

} // namespace zvu::reg

#endif
