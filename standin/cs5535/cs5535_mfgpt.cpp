// Stand-in for the CS5535 MFGPT timer driver module: hands out timers one holder at a time
// and passes register writes to the host's model of the chip.
#include "cs5535.h"
#include "cs5535_hw.h"
#include "module/module.h"

extern "C" {

struct cs5535_mfgpt_timer {
    int nr;
    int domain;
};

static cs5535_mfgpt_timer mfgpt_timers[cs5535_mfgpt_timers] MODULE_SYMBOL(mfgpt_timers);

cs5535_mfgpt_timer* cs5535_mfgpt_alloc_timer(int timer, int domain) {
    if (timer < 0 || timer >= (int)cs5535_mfgpt_timers) return nullptr;
    if (cs5535_hw_mfgpt_claim(timer, domain) != 0) return nullptr;
    mfgpt_timers[timer].nr = timer;
    mfgpt_timers[timer].domain = domain;
    return &mfgpt_timers[timer];
}
EXPORT_SYMBOL_GPL(cs5535_mfgpt_alloc_timer);

void cs5535_mfgpt_write(cs5535_mfgpt_timer* timer, uint16_t reg, uint16_t value) {
    cs5535_hw_mfgpt_write(timer->nr, reg, value);
}
EXPORT_SYMBOL_GPL(cs5535_mfgpt_write);

void cs5535_mfgpt_free_timer(cs5535_mfgpt_timer* timer) { cs5535_hw_mfgpt_release(timer->nr); }
EXPORT_SYMBOL_GPL(cs5535_mfgpt_free_timer);

static int cs5535_mfgpt_init(void) INIT_TEXT;
int cs5535_mfgpt_init(void) { return 0; }
static void cs5535_mfgpt_exit(void) EXIT_TEXT;
void cs5535_mfgpt_exit(void) {}

}  // extern "C"

MODULE_INIT(cs5535_mfgpt_init);
MODULE_EXIT(cs5535_mfgpt_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("stand-in CS5535 MFGPT timer driver");
