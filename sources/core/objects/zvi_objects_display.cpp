/*
 * Displays of the driver objects. Ports, devices, queue nodes and the PQ/MQ blocks print nothing until
 * the driver-object module exists; channels and virtual devices have no display in this system.
 */
#include "core/debug/zvi_handles_display.h"

extern "C" {

void ZVI_PortsDisplay(ZV_U32 level, ZV_U32 chip)
{
    (void)level;
    (void)chip;
}

void ZVI_DevicesDisplay(ZV_U32 level, ZV_U32 chip)
{
    (void)level;
    (void)chip;
}

void ZVI_QnodesDisplay(ZV_U32 level, ZV_U32 chip)
{
    (void)level;
    (void)chip;
}

void ZVI_ChannelsDisplay(ZV_U32 level, ZV_U32 chip)
{
    (void)level;
    (void)chip;
}

void ZVI_IwPqsDisplay(ZV_U32 level, ZV_U32 chip)
{
    (void)level;
    (void)chip;
}

void ZVI_IwMqsDisplay(ZV_U32 level, ZV_U32 chip)
{
    (void)level;
    (void)chip;
}

void ZVI_VirtualDevicesDisplay(ZV_U32 level, ZV_U32 chip)
{
    (void)level;
    (void)chip;
}

} // extern "C"
