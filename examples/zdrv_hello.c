/*
 * A program outside the driver's project, in C: it brings the driver up on
 * the simulated chip, says which driver it runs, and releases it again.
 * Built against an installed driver, with CMake (CMakeLists.txt here) or
 * with pkg-config:
 *
 *   cc zdrv_hello.c $(pkg-config --cflags --libs zdrv-sim zdrv-board zdrv) -o zdrv_hello
 */
#include <stdio.h>
#include <string.h>

#include "zdrv.h"
#include "zdrv_version.h"
#include "zsim_api.h"

int main(void)
{
    /* The simulated chip stands in for the board's device nodes. */
    zsim_start();

    ZV_status status = ZV_DriverInit();
    if (status != ZV_OK) {
        fprintf(stderr, "zdrv_hello: ZV_DriverInit: %s\n", ZV_ErrorString(status));
        return 1;
    }
    /* The library linked is the version the headers say. */
    if (strstr(ZV_Identity.zdrv_version, ZV_VERSION_TEXT) == NULL) {
        fprintf(stderr, "zdrv_hello: headers of %s, library %s\n", ZV_VERSION_TEXT, ZV_Identity.zdrv_version);
        return 1;
    }
    printf("%s is up on the simulated chip\n", ZV_Identity.zdrv_version);

    status = ZV_DriverRelease();
    if (status != ZV_OK) {
        fprintf(stderr, "zdrv_hello: ZV_DriverRelease: %s\n", ZV_ErrorString(status));
        return 1;
    }
    printf("released\n");
    return 0;
}
