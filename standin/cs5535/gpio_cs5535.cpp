// Stand-in for the CS5535 GPIO driver module: offers cs5535_gpio_set to later modules and
// passes each call to the host's model of the chip.
#include "cs5535.h"
#include "cs5535_hw.h"
#include "module/module.h"

extern "C" {

void cs5535_gpio_set(unsigned line, unsigned reg) {
    if (line >= cs5535_gpio_lines) return;
    cs5535_hw_gpio_set(line, reg);
}
EXPORT_SYMBOL_GPL(cs5535_gpio_set);

static int cs5535_gpio_init(void) INIT_TEXT;
int cs5535_gpio_init(void) { return 0; }
static void cs5535_gpio_exit(void) EXIT_TEXT;
void cs5535_gpio_exit(void) {}

}  // extern "C"

MODULE_INIT(cs5535_gpio_init);
MODULE_EXIT(cs5535_gpio_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("stand-in CS5535 GPIO driver");
