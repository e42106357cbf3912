/*
 * Board support of the development board: the board FPGA, the PLL on its
 * serial port, the board configurations, pin multiplexing, the serdes and
 * the 10-gigabit PHYs on the FPGA's MDIO master.
 *
 * The board carries one chip: every function serves chip 0 (only the low
 * byte of a chip index counts, as for the platform's address getters). Board
 * set-up runs once at start-up from one thread, before ZV_DriverInit; the
 * functions map the chip's buses themselves when nothing has mapped them yet,
 * and keep no lock.
 *
 * Statuses common to every function below that returns one:
 *   @return ZV_ERR_ZELVANE when the chip index is not chip 0
 *   @return ZV_ERR_RIF_BUS_UNINITIALIZED when the chip's register or board
 *           window cannot be mapped
 * Functions that return nothing do nothing in those cases.
 */
#ifndef ZVX_BOARD_H
#define ZVX_BOARD_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- board configurations ------------------------------------------------ */

/* Configuration numbers run from 0 to 20; 2, 3, 14, 15 and 16 are refused. */
#define ZVX_BOARD_CONFIGURATIONS 21u
#define ZVX_BOARD_CONFIGURATION_MASK 0x1E3FF3u /* bit n set: configuration n accepted */
#define ZVX_CONFIGURE_2UPI_1XGI_10SGMII 11u    /* two UPI, one XGI, ten SGMII links */

/* Puts the whole board into configuration n: PLL mode 0, pad controls, pin
   multiplexing, serdes and serdes multiplexer, FPGA multiplexers; only when
   all succeed does n become the current configuration.
   @return ZV_OK
   @return ZV_ERR_BOARD_CONFIGURATION for a refused number (nothing written)
   @return ZV_ERR_SERDES_INIT when a serdes of the configuration does not
           come up (the steps before it stay done) */
ZV_status ZVX_BoardConfigure(ZV_U32 chip, ZV_U32 configuration);

/* The FPGA's multiplexers and control register for a configuration.
   @return ZV_ERR_BOARD_CONFIGURATION for 2, 3, 14, 15, 16 and above 20 */
ZV_status ZVX_FpgaUpdateMux(ZV_U32 chip, ZV_U32 configuration);

/* ---- board FPGA and PLL --------------------------------------------------- */

#define ZVX_FPGA_PHYSICAL 0x1F100000u /* the FPGA's registers (bytes unless marked) */

/* Programs the PLL for mode 0 to 4.
   @return ZV_ERR_BOARD_CONFIGURATION for any other mode, after printing a
           warning; nothing is written to the PLL */
ZV_status ZVX_BoardZarlinkPllConfig(ZV_U32 chip, ZV_U32 mode);

/* One PLL register write over the FPGA's serial port (7-bit register, 8-bit
   value, most significant bit first); about 3 ms. */
void ZVX_BoardWriteZarlinkPllReg(ZV_U32 chip, ZV_U8 reg, ZV_U8 value);

/* Writes the PLL's 28-bit free-run frequency offset, clamped to
   -0x08000000 .. 0x07FFFFFF. */
void ZVX_BoardWriteZarlinkPll1FreeRunFreqOffset(ZV_U32 chip, ZV_S32 offset);

/* Opens the chip's host-bus window onto the FPGA (chip-select window 1). */
void ZVX_FpgaMatchRegSet(ZV_U32 chip);

/* Changes the SFP transmit control bits selected by sfp (bits 0-3); mode 1
   and the other modes change them in opposite senses.
   @return ZV_OK */
ZV_status ZVX_SfpTxEnable(ZV_U32 chip, ZV_U8 mode, ZV_U32 sfp);

/* Resets the external framer (pulses bit 1 of the FPGA control register). */
void ZVX_Qbx8HwReset(ZV_U32 chip);

/* Starts the FPGA firmware initialisation: framer control words of the chip,
   then a pulse of bit 0 of the FPGA control register. */
void ZVX_FpgaFirmwareInitializationStart(ZV_U32 chip);

/* Opens the chip-select windows of external card `card` (0-2) in variant 0
   or 1; card 1 first applies pull-down set `variant`. *out = 0xFFFFFFFF.
   @return ZV_OK (other cards and variants change nothing)
   @return ZV_ERR_NULL_PTR when out is null
   @return ZV_ERR_CONFIG when card 1's pull-down set is unknown */
ZV_status ZVX_BoardExtCardInit(ZV_U32 card, ZV_U32 variant, ZV_U32 *out);

/* Reboots the board (chip 0). */
void ZVX_Reboot(void);

/* *revision = 1 when bit 5 of the revision register of the FPGA register
   block at fpga is set, else 0.
   @return ZV_OK
   @return ZV_ERR_NULL_PTR when fpga or revision is null */
ZV_status ZVX_BoardRevisionGet(ZV_U32 chip, const ZV_U8 *fpga, ZV_U32 *revision);

/* ---- clock-recovery selections -------------------------------------------- */

/* Clock-recovery selection registers by id. */
#define ZVX_CR_BRG_MUX 14u
#define ZVX_CR_PPS_FCLK_SELECT 15u
#define ZVX_CR_SMA_DIRECTION 16u
#define ZVX_CR_MUX3 21u
#define ZVX_CR_PLL_SOURCE 22u

/* Writes one clock-recovery selection byte (*value) by register id.
   @return ZV_ERR_BOARD_CONFIGURATION for any other id
   @return ZV_ERR_NULL_PTR when value is null */
ZV_status ZVX_CrBoardConfiguration(ZV_U32 chip, ZV_U32 id, const ZV_U8 *value);

/* Checks and encodes a whole clock-recovery pin selection (each byte of the
   five words is a selector) and writes the five selection registers.
   @return ZV_ERR_BOARD_CONFIGURATION for conflicting or unknown selectors
           (nothing written) */
ZV_status ZVX_CrBoardPinConfig(ZV_U32 chip, ZV_U32 p1, ZV_U32 p2, ZV_U32 p3, ZV_U32 p4, ZV_U32 p5);

/* Store *value in the FPGA register block at fpga (BRG mux, PPS and FCLK
   select, SMA direction, PLL source, mux 3).
   @return ZV_OK
   @return ZV_ERR_NULL_PTR when fpga or value is null */
ZV_status ZVX_ConfigBrgMux(ZV_U8 *fpga, const ZV_U8 *value);
ZV_status ZVX_ConfigPpsAndFclkSelect(ZV_U8 *fpga, const ZV_U8 *value);
ZV_status ZVX_ConfigSmaDirection(ZV_U8 *fpga, const ZV_U8 *value);
ZV_status ZVX_ConfigPllSource(ZV_U8 *fpga, const ZV_U8 *value);
ZV_status ZVX_ConfigMux3Reg(ZV_U8 *fpga, const ZV_U8 *value);

/* ---- pin multiplexing ------------------------------------------------------- */

/* Host address of the pin-multiplexing block, or ZVX_NO_ADDRESS. */
#define ZVX_NO_ADDRESS ((uintptr_t)0xFFFFFFFFu)
uintptr_t ZVX_PinmuxBaseGet(ZV_U32 chip);

/* Copies the configuration's pin function selectors into the block.
   @return ZV_ERR_BOARD_CONFIGURATION for a number above 22 */
ZV_status ZVX_PinMuxSet(ZV_U32 chip, ZV_U32 configuration);

/* Writes 0x00920092 to every pad-control word. @return ZV_OK */
ZV_status ZVX_PinMuxPadControlSet(ZV_U32 chip);

/* Sets the pins of UPI interface `upi` (0 or 1) to level 0 or 0x4000.
   @return ZV_ERR_UNSUPPORTED for any other level (checked first) or upi */
ZV_status ZVX_PinMuxUpiLevelModify(ZV_U32 chip, ZV_U16 upi, ZV_U32 level);

/* Gives the Ethernet management pins to Zelwire port 2 or 3.
   @return ZV_ERR_ZDRV for any other port */
ZV_status ZVX_PinMuxSetMgmtZelwire(ZV_U32 chip, ZV_U32 port);

/* Clears the TDM-interface drive strength. @return ZV_OK */
ZV_status ZVX_PinMuxTdiDriveStrength(ZV_U32 chip);

/* Enables pull-down set 0, 1 or 2.
   @return ZV_ERR_CONFIG for any other set (nothing written) */
ZV_status ZVX_PinMuxPullDownSet(ZV_U32 chip, ZV_U32 set);

/* ---- serdes ---------------------------------------------------------------- */

/* Host address of the serdes block, or ZVX_NO_ADDRESS. */
uintptr_t ZVX_SerdesBaseGet(ZV_U32 chip);

#define ZVX_SERDES_COUNT 5u  /* 0, 1 single-lane; 2, 3, 4 quad */
#define ZVX_SERDES_NONE 5u
#define ZVX_SERDES_ALL_LANES 4u
#define ZVX_SERDES_NO_LANE 5u
#define ZVX_SERDES_NO_RATE 2u

/* Writes the configuration's two serdes multiplexer words.
   @return ZV_ERR_BOARD_CONFIGURATION for a number above 22 */
ZV_status ZVX_SetSerdesMux(ZV_U32 chip, ZV_U32 configuration);

/* Brings up single-lane serdes 0 or 1 at rate 0 or 1; lanes not 0 enables
   its lane. Waits up to 1 ms for it to come up.
   @return ZV_ERR_SERDES_ILLEGAL for serdes 2 and above (nothing written)
   @return ZV_ERR_SERDES_RATE for a rate above 1 (nothing written)
   @return ZV_ERR_SERDES_INIT when it does not come up (registers stay written) */
ZV_status ZVX_SerdesSetSingleLane(ZV_U32 chip, ZV_U32 serdes, ZV_U32 rate, ZV_U8 lanes);

/* Brings up quad serdes 2, 3 or 4; bit k of lanes enables lane k.
   @return as ZVX_SerdesSetSingleLane, for serdes other than 2-4 */
ZV_status ZVX_SerdesSetQuadLane(ZV_U32 chip, ZV_U32 serdes, ZV_U32 rate, ZV_U8 lanes);

/* Brings up the serdes a configuration uses, lanes disabled, then sets the
   serdes multiplexer.
   @return ZV_ERR_BOARD_CONFIGURATION for a number above 22 (nothing written)
   @return the first bring-up failure */
ZV_status ZVX_SerDesSet(ZV_U32 chip, ZV_U32 configuration);

/* Enables (on = 1) or disables (any other value) the serdes lane of Ethernet
   port `port` (20-37) in the current configuration, and brings its serdes
   up again with the new set of enabled lanes.
   @return ZV_ERR_CONFIG for a port outside 20-37 or without a serdes in the
           current configuration (lane masks unchanged)
   @return ZV_ERR_SERDES_INIT when the serdes does not come up (its lane mask
           is restored) */
ZV_status ZVX_BoardSerdesInit(ZV_U32 chip, ZV_U16 port, ZV_U32 on);

/* ---- 10-gigabit PHYs ------------------------------------------------------- */

#define ZVX_XGI_FIRST_INTERFACE 36u /* PHY at port address 1; 37 at port address 2 */

/* Brings up the PHY of XGI interface 36 or 37.
   @return ZV_ERR_CONFIG for any other interface (after the SFP register
           has been written)
   @return ZV_ERR_ZDRV when the MDIO master stays busy (PHY partly set up) */
ZV_status ZVX_BoardXgiConfig(ZV_U32 chip, ZV_U16 interface);
ZV_status ZVX_BoardPhyAel2005Config(ZV_U32 chip, ZV_U16 interface);

/* One clause-45 register write (address frame, then write frame) through the
   MDIO master of chip 0's FPGA.
   @return ZV_ERR_ZDRV when the master stays busy (start byte left as is) */
ZV_status ZVX_PhyAel2005Write(ZV_U8 port, ZV_U8 device, ZV_U16 reg, ZV_U16 value);

/* Waits (1,000 rounds of 10 us) until (MDIO status XOR expected) AND mask is 0.
   @return ZV_ERR_ZDRV when it never is */
ZV_status ZVX_Ael2005PollWriteOkBit(ZV_U32 chip, ZV_U32 expected, ZV_U32 mask);

#ifdef __cplusplus
}
#endif

#endif
