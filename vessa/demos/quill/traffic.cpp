/*
 * Fills the projector with pictures, either from numbered files stored earlier or from addresses
 * gathered on the network. When gathering, start_grabbing_images starts a collector thread per
 * known source line, waits for them while drawing progress bands, then leaves detached threads to
 * fetch one picture each from the shared address list. That list's own mutex guards its results;
 * the settings have a separate lock. Since threads can outlive the call, lists they may still use
 * are never freed. stop_grabbing_images raises a flag that the loops poll.
 */
#include "vessa/demos/quill/traffic.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "logger/logger.h"
#include "vessa/demos/lib/url_open.h"
#include "vessa/demos/quill/image_fetcher.h"
#include "vessa/demos/quill/picture_slots.h"
#include "vessa/demos/system/system_object.h"
#include "vessa/library/clock.h"
#include "vessa/library/http_stream.h"
#include "vessa/library/random.h"

const char traffic_default_sources[] = "rar://quill.dat#sources.text";
const char traffic_default_image_search_host[] = "images.google.com";

namespace {

// Guards the two flags and the prefix below.
std::mutex traffic_settings_lock;
int traffic_freeze_flag = 0;
int traffic_restore_flag = 0;
char *traffic_prefix = nullptr;
std::atomic<int> traffic_stopping{0};
// Address lists that fetch threads or abandoned collectors still use: they live for the
// rest of the process (kept here so that they stay reachable).
constexpr int traffic_max_live_lists = 16;
image_fetcher *traffic_live_lists[traffic_max_live_lists];
// Changed without a lock, so calls of start_grabbing_images must not overlap.
int traffic_live_list_count = 0;

// Shared by the waiting thread and one collector, with done and abandoned guarded by the mutex.
// Normally the waiting side joins the thread and frees the record; once abandoned is set, that
// duty passes to the collector.
struct collector_arg {
    image_fetcher *addresses;
    char *argument;
    pthread_mutex_t mutex;
    pthread_cond_t done_signal;
    int done;
    // Set by the main thread when it stops waiting: the collector then frees the record.
    int abandoned;
    pthread_t thread;
};

// Allocated for one fetch thread, which frees it; number names the file if the picture is saved.
struct fetch_arg {
    image_fetcher *addresses;
    int number;
};

} // namespace

// Freezing and restoring exclude each other, and turning one off turns the other on:
// traffic_set_freeze(0) selects restoring. Both are off only at the start and after
// traffic_reset_settings.
void traffic_set_freeze(int flag)
{
    std::lock_guard<std::mutex> hold(traffic_settings_lock);
    traffic_freeze_flag = flag != 0;
    traffic_restore_flag = flag == 0;
}

void traffic_set_restore(int flag, const char *prefix)
{
    std::lock_guard<std::mutex> hold(traffic_settings_lock);
    traffic_restore_flag = flag != 0;
    traffic_freeze_flag = flag == 0;
    if (prefix) {
        // The old prefix is freed only once the copy exists, so running out of memory keeps the
        // previous one. A null prefix also leaves it in place.
        char *copy = strdup(prefix);
        if (copy) {
            free(traffic_prefix);
            traffic_prefix = copy;
        }
    }
}

void traffic_reset_settings()
{
    std::lock_guard<std::mutex> hold(traffic_settings_lock);
    traffic_freeze_flag = 0;
    traffic_restore_flag = 0;
    free(traffic_prefix);
    traffic_prefix = nullptr;
}

int traffic_freeze()
{
    std::lock_guard<std::mutex> hold(traffic_settings_lock);
    return traffic_freeze_flag;
}

int traffic_restore()
{
    std::lock_guard<std::mutex> hold(traffic_settings_lock);
    return traffic_restore_flag;
}

// The lock covers reading the pointer and not its use: the text lasts until the next call that
// replaces or resets the prefix.
const char *traffic_restore_prefix()
{
    std::lock_guard<std::mutex> hold(traffic_settings_lock);
    return traffic_prefix ? traffic_prefix : "rar://quill.dat#";
}

const char *traffic_image_search_host()
{
    const char *host = getenv("QUILL_IMAGE_SEARCH_HOST");
    // A variable set to nothing counts as unset.
    return host && *host ? host : traffic_default_image_search_host;
}

static const char *traffic_sources_address()
{
    const char *address = getenv("QUILL_SOURCES");
    return address && *address ? address : traffic_default_sources;
}

// Keeps at most the first 30 characters of a word; a cut is worth a warning.
static void traffic_store_word(char *word, int *length, char c, int *cut)
{
    if (*length < TRAFFIC_WORD_LENGTH)
        word[(*length)++] = c;
    else
        *cut = 1;
    // Terminated after each character, so the word is a valid string throughout; the array needs
    // one place more than TRAFFIC_WORD_LENGTH.
    word[*length] = '\0';
}

// Splits a line at blanks and tabs into a kind and an argument, and returns 0 for a comment or a
// blank line. The "#" counts only as the very first character. One word alone gives an empty
// argument and still returns 1.
int traffic_parse_source_line(const char *line, char kind[TRAFFIC_WORD_LENGTH + 1],
                              char argument[TRAFFIC_WORD_LENGTH + 1])
{
    kind[0] = argument[0] = '\0';
    if (line[0] == '#')
        return 0;
    int kind_length = 0, argument_length = 0, cut = 0;
    int words = 0, in_word = 0;
    for (const char *p = line; *p; p++) {
        char c = *p;
        if (c == ' ' || c == '\t') {
            in_word = 0;
            continue;
        }
        if (!in_word) {
            in_word = 1;
            words++;
            // Each further word starts the argument over, so the last one wins: "directory a b"
            // gives the argument "b".
            if (words > 1)
                argument_length = 0, argument[0] = '\0';
        }
        if (words == 1)
            traffic_store_word(kind, &kind_length, c, &cut);
        else
            traffic_store_word(argument, &argument_length, c, &cut);
    }
    if (cut)
        LOG(VESSA_DEMOS_QUILL_TRAFFIC, LOG_PRIORITY_WARNING, "source word cut to %d characters: %s %s",
            TRAFFIC_WORD_LENGTH, kind, argument);
    return words > 0;
}

static void collector_finish(collector_arg *arg)
{
    pthread_mutex_lock(&arg->mutex);
    arg->done = 1;
    pthread_cond_broadcast(&arg->done_signal);
    // Read under the same lock that sets done, so this thread and the waiting one agree on who
    // frees the record. When it is not abandoned, the record may be gone as soon as the mutex is
    // released and must not be touched again.
    int abandoned = arg->abandoned;
    pthread_mutex_unlock(&arg->mutex);
    if (abandoned) {
        pthread_mutex_destroy(&arg->mutex);
        pthread_cond_destroy(&arg->done_signal);
        free(arg->argument);
        free(arg);
    }
}

// Crawls one page with its own fetcher and appends what it found to the address list.
static void collector_crawl(collector_arg *arg, const char *address, image_fetcher_filter filter)
{
    http_stream *page = http_stream_new(nullptr);
    // Parsing fills a private list, so the shared mutex is held just for the transfer and not
    // during the slow download.
    image_fetcher *crawler = image_fetcher_new(nullptr);
    if (page && crawler) {
        crawler->filter = filter;
        if (url_parse(&page->url, address) && http_stream_get(page))
            parse_links(crawler, page, 0);
        pthread_mutex_lock(&arg->addresses->result_mutex);
        for (int i = 0; i < crawler->results.count; i++) {
            // Strings are moved, not copied: clearing the crawler's slot after a successful append
            // leaves the shared list as sole owner. A string that could not be appended stays with
            // the crawler and goes with it.
            char *text = vector_at<char *>(&crawler->results, i);
            if (vector_append(&arg->addresses->results, &text))
                vector_at<char *>(&crawler->results, i) = nullptr;
        }
        pthread_mutex_unlock(&arg->addresses->result_mutex);
    }
    if (page) {
        page->base.base.stream_close(&page->base.base);
        free(page);
    }
    image_fetcher_destroy(crawler, 1);
}

static void *fetch_image_search(void *data)
{
    collector_arg *arg = static_cast<collector_arg *>(data);
    char address[512];
    // The argument comes from a source line and has already been cut to TRAFFIC_WORD_LENGTH
    // characters; a result longer than the buffer is truncated.
    snprintf(address, sizeof address,
             "%s/images?q=%s+filetype:jpg&svnum=10&hl=en&imgsafe=off&start=0&sa=N&filter=0",
             traffic_image_search_host(), arg->argument);
    collector_crawl(arg, address, image_search_callback);
    // Has to be the last use of arg, which may be freed from here on.
    collector_finish(arg);
    return nullptr;
}

// Here the argument is itself the address of the page to crawl.
static void *fetch_directory(void *data)
{
    collector_arg *arg = static_cast<collector_arg *>(data);
    collector_crawl(arg, arg->argument, http_directory_callback);
    collector_finish(arg);
    return nullptr;
}

static void traffic_save(stream *in, int number)
{
    char name[32];
    // Restoring looks for the same form of name, the number followed by .jpg, after its prefix.
    snprintf(name, sizeof name, "%d.jpg", number);
    FILE *out = fopen(name, "wb");
    if (!out) {
        LOG(VESSA_DEMOS_QUILL_TRAFFIC, LOG_PRIORITY_WARNING, "cannot write %s", name);
        return;
    }
    // Decoding has already read from the stream, so the copy has to start again at the beginning.
    in->stream_seek(in, 0, 0);
    char buffer[4096];
    int n;
    while ((n = in->stream_read(buffer, 1, sizeof buffer, in)) > 0)
        if (fwrite(buffer, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n))
            break;
    fclose(out);
}

// Tries random addresses until one yields a picture, at most TRAFFIC_FETCH_TRIES times, and ends
// early when stopping is requested. Emptied slots stay in the list, so the count taken here
// remains a valid bound; addresses that late collectors append afterwards are not considered.
static void *fetch_image(void *data)
{
    static std::once_flag seeded;
    fetch_arg *arg = static_cast<fetch_arg *>(data);
    image_fetcher *list = arg->addresses;
    pthread_mutex_lock(&list->result_mutex);
    int count = list->results.count;
    pthread_mutex_unlock(&list->result_mutex);
    for (int attempt = 0; count > 0 && attempt < TRAFFIC_FETCH_TRIES && !traffic_stopping.load(); attempt++) {
        std::call_once(seeded, [] { mt_seed(mt_clock_seed()); });
        // The factor is about 1 / (2^32 - 1), so the highest draw can give an index equal to
        // count; the test below brings it back to the last entry.
        int index = static_cast<int>(mt_next() * 2.3283064370807974e-10 * count);
        if (index > count - 1)
            index = count - 1;
        pthread_mutex_lock(&list->result_mutex);
        // Taking the pointer and clearing the slot under one lock gives the address to this thread
        // alone. Another thread drawing the same slot finds null and spends one attempt on it.
        char *address = vector_at<char *>(&list->results, index);
        vector_at<char *>(&list->results, index) = nullptr;
        pthread_mutex_unlock(&list->result_mutex);
        if (!address)
            continue;
        char *text = static_cast<char *>(malloc(strlen(address) + 8));
        int added = 0;
        if (text) {
            sprintf(text, "http://%s", address);
            // Addresses from folders already carry the scheme.
            const char *location = strncmp(address, "http://", 7) == 0 ? address : text;
            stream *in = url_open(location, "rb");
            image_refusal refused{};
            // Opening can take long, so the stop flag is looked at again before the picture is
            // added.
            if (in && !traffic_stopping.load() && add_projector_image(in, &refused)) {
                added = 1;
                if (traffic_freeze())
                    traffic_save(in, arg->number);
            } else if (refused.width > 0) {
                char why[256];
                image_refusal_describe(&refused, why, sizeof why);
                LOG(VESSA_DEMOS_QUILL_TRAFFIC, LOG_PRIORITY_WARNING, "cannot show %s: %s", location, why);
            }
            if (in) {
                // Closing and freeing are separate steps, as for the other streams here.
                in->stream_close(in);
                free(in);
            }
            free(text);
        }
        free(address);
        if (added)
            break;
    }
    free(arg);
    return nullptr;
}

// Fills one horizontal band with a grey of brightness x, each channel capped at 255: 0 gives
// black, 0.5 gives 140, 136, 127, and 1 gives white. The pixels must hold at least band + 1 bands.
static void traffic_paint(uint32_t *pixels, int width, int band_height, int band, double x)
{
    double r = x * 281.52, g = x * 273.87, b = x * 255.0;
    uint32_t colour = static_cast<uint32_t>(r < 255 ? r : 255) << 16 | static_cast<uint32_t>(g < 255 ? g : 255) << 8 |
                      static_cast<uint32_t>(b < 255 ? b : 255);
    uint32_t *row = pixels + static_cast<size_t>(band) * band_height * width;
    for (size_t i = 0; i < static_cast<size_t>(band_height) * width; i++)
        row[i] = colour;
}

// Returns 1 once a thread is running and its record has been appended. The caller must have made
// room at index count, which is not checked here.
static int traffic_start_collector(collector_arg **collectors, int *count, image_fetcher *list,
                                   const char *kind, const char *argument)
{
    void *(*body)(void *) = nullptr;
    // The kind is compared with the configured host, so setting another search host also changes
    // the word that source lines must use. An unknown kind is passed over silently.
    if (strcmp(kind, traffic_image_search_host()) == 0)
        body = fetch_image_search;
    else if (strcmp(kind, "directory") == 0)
        body = fetch_directory;
    if (!body)
        return 0;
    collector_arg *arg = static_cast<collector_arg *>(calloc(1, sizeof(collector_arg)));
    if (!arg)
        return 0;
    arg->addresses = list;
    arg->argument = strdup(argument);
    pthread_mutex_init(&arg->mutex, nullptr);
    pthread_cond_init(&arg->done_signal, nullptr);
    // Without a copied argument the thread is never created, so on either failure nobody else
    // holds the record and it can be taken apart here.
    if (!arg->argument || pthread_create(&arg->thread, nullptr, body, arg) != 0) {
        LOG(VESSA_DEMOS_QUILL_TRAFFIC, LOG_PRIORITY_ERROR, "error in pthread_create");
        pthread_mutex_destroy(&arg->mutex);
        pthread_cond_destroy(&arg->done_signal);
        free(arg->argument);
        free(arg);
        return 0;
    }
    collectors[(*count)++] = arg;
    return 1;
}

// Reads the sources byte by byte and starts a collector at the end of each known line.
static int traffic_read_sources(stream *in, image_fetcher *list, collector_arg ***collectors)
{
    int capacity = 8, count = 0;
    *collectors = static_cast<collector_arg **>(malloc(capacity * sizeof(collector_arg *)));
    if (!*collectors)
        return 0;
    char line[1024];
    int length = 0;
    unsigned char c;
    while (in->stream_read(&c, 1, 1, in) == 1) {
        if (c != '\n') {
            // Characters past 1023 are dropped up to the next newline, which keeps one place for
            // the terminator.
            if (length < static_cast<int>(sizeof line) - 1)
                line[length++] = static_cast<char>(c);
            continue;
        }
        line[length] = '\0';
        length = 0;
        char kind[TRAFFIC_WORD_LENGTH + 1], argument[TRAFFIC_WORD_LENGTH + 1];
        if (!traffic_parse_source_line(line, kind, argument))
            continue;
        // Grown before the call, because traffic_start_collector writes the next entry without
        // looking at the capacity.
        if (count == capacity) {
            collector_arg **grown =
                static_cast<collector_arg **>(realloc(*collectors, 2 * capacity * sizeof(collector_arg *)));
            // The old array is still valid after a failed realloc, so reading stops and the
            // collectors already started are waited for as usual.
            if (!grown)
                break;
            *collectors = grown;
            capacity *= 2;
        }
        traffic_start_collector(*collectors, &count, list, kind, argument);
    }
    return count;
}

// Returns how many collectors were left running past the cap.
static int traffic_wait_for_collectors(collector_arg **collectors, int count)
{
    system_object *s = system_object_current();
    int width = s->width > 0 ? s->width : 0, height = s->height > 0 ? s->height : 0;
    // One extra pixel keeps the request above zero bytes when the window has no size.
    uint32_t *pixels = static_cast<uint32_t *>(calloc(static_cast<size_t>(width) * height + 1, sizeof(uint32_t)));
    int band_height = height / count;
    int *timeouts = static_cast<int *>(calloc(count, sizeof(int)));
    int *running = static_cast<int *>(malloc(count * sizeof(int)));
    for (int i = 0; i < count; i++)
        running[i] = 1;
    int still_running = count;
    long double cap = clock_ms() + static_cast<long double>(TRAFFIC_GATHER_CAP_MS);
    auto present = [&](int band, double x) {
        if (!pixels)
            return;
        traffic_paint(pixels, width, band_height, band, x);
        if (s->present)
            s->present(s, pixels);
    };
    while (still_running > 0 && clock_ms() < cap && !traffic_stopping.load()) {
        for (int i = 0; i < count; i++) {
            if (!running[i])
                continue;
            collector_arg *arg = collectors[i];
            // The waits share about a second per round: with 4 running each gets 250 ms. The
            // condition variable expects a deadline on the real-time clock, whereas the overall
            // cap is measured with clock_ms.
            long double deadline_ms = clock_ftime_ms() + 1000.0L / still_running;
            timespec deadline;
            deadline.tv_sec = static_cast<time_t>(deadline_ms / 1000);
            // The remainder becomes nanoseconds: 1500.25 ms gives 1 s and 500250000 ns. The test
            // below carries a remainder that reaches a full second, which the wait would reject.
            deadline.tv_nsec = static_cast<long>((deadline_ms - deadline.tv_sec * 1000.0L) * 1000000.0L);
            if (deadline.tv_nsec >= 1000000000L)
                deadline.tv_sec++, deadline.tv_nsec -= 1000000000L;
            // A band is lit while its collector is being waited for and turns black if the wait
            // runs out.
            present(i, pow(0.26666666666666666, 0.45));
            pthread_mutex_lock(&arg->mutex);
            int finished = arg->done;
            // Loops because a wait can end without a signal. done is read again even after a
            // timeout, so a collector finishing at the last moment still counts.
            while (!finished) {
                int result = pthread_cond_timedwait(&arg->done_signal, &arg->mutex, &deadline);
                finished = arg->done;
                if (result == ETIMEDOUT)
                    break;
            }
            pthread_mutex_unlock(&arg->mutex);
            if (finished) {
                // The collector sets done while holding the mutex, so the thread must have ended
                // before the mutex is destroyed and the record freed.
                pthread_join(arg->thread, nullptr);
                pthread_mutex_destroy(&arg->mutex);
                pthread_cond_destroy(&arg->done_signal);
                free(arg->argument);
                free(arg);
                collectors[i] = nullptr;
                running[i] = 0;
                still_running--;
                // Capped so that the brightness below stays at 1 or less: no timeouts give 128 /
                // 255, about half, and 127 or more give full.
                if (timeouts[i] > 127)
                    timeouts[i] = 127;
                present(i, pow((timeouts[i] + 128) / 255.0, 0.45));
            } else {
                timeouts[i]++;
                present(i, 0.0);
            }
        }
    }
    // Past the cap the rest end on their own and free their records.
    int abandoned = 0;
    for (int i = 0; i < count; i++) {
        if (!running[i])
            continue;
        collector_arg *arg = collectors[i];
        pthread_mutex_lock(&arg->mutex);
        // done is read and abandoned set under one lock, matching collector_finish: either the
        // collector has finished and is joined here, or it will find the mark and free the record
        // itself.
        int done = arg->done;
        arg->abandoned = !done;
        pthread_mutex_unlock(&arg->mutex);
        if (done) {
            pthread_join(arg->thread, nullptr);
            pthread_mutex_destroy(&arg->mutex);
            pthread_cond_destroy(&arg->done_signal);
            free(arg->argument);
            free(arg);
        } else {
            LOG(VESSA_DEMOS_QUILL_TRAFFIC, LOG_PRIORITY_WARNING, "a picture source is still busy; going on without it");
            pthread_detach(arg->thread);
            abandoned++;
        }
    }
    free(running);
    free(timeouts);
    free(pixels);
    // Above 0, it tells the caller that threads still hold the address list.
    return abandoned;
}

// Keeps a list in use by threads that outlive the call; when the table is full the list
// simply stays allocated.
static void traffic_keep_list(image_fetcher *list)
{
    if (traffic_live_list_count < traffic_max_live_lists)
        traffic_live_lists[traffic_live_list_count++] = list;
}

// Loads n stored pictures before returning when restoring is on; otherwise gathers addresses,
// which blocks until the collectors finish or the cap passes, and then starts n fetch threads
// without waiting for them.
void start_grabbing_images(int n)
{
    // Withdraws an earlier stop request, which would otherwise end the waiting and fetching at
    // once.
    traffic_stopping.store(0);
    image_fetcher *list = image_fetcher_new(nullptr);
    if (!list)
        return;
    if (traffic_restore()) {
        const char *prefix = traffic_restore_prefix();
        // Per picture: 0 shown, 1 not there, 2 there but not readable, 3 not opened and
        // the opener has said why, 4 refused for its size or cost.
        unsigned char *lost = static_cast<unsigned char *>(calloc(n > 0 ? size_t(n) : 1, 1));
        image_refusal *sizes = static_cast<image_refusal *>(calloc(n > 0 ? size_t(n) : 1, sizeof(image_refusal)));
        int opened = 0, restored = 0;
        for (int i = 0; i < n; i++) {
            char name[1100];
            snprintf(name, sizeof name, "%s%d.jpg", prefix, i);
            stream *in = url_open(name, "rb");
            int shown = 0;
            image_refusal refused{};
            if (in) {
                opened++;
                shown = add_projector_image(in, &refused) != 0;
                in->stream_close(in);
                free(in);
            }
            restored += shown;
            // Without this table the details are lost but the totals are still reported. A refusal
            // is recorded as 4 only if sizes exists, because the message is later made from its
            // entry.
            if (lost && !shown)
                lost[i] = !in ? (url_open_said_why() ? 3 : 1) : refused.width > 0 && sizes ? 4 : 2;
            if (sizes)
                sizes[i] = refused;
        }
        // When not one file opens, a single message replaces one per picture. With n at 0 or less
        // neither branch applies.
        if (n > 0 && !opened) {
            LOG(VESSA_DEMOS_QUILL_TRAFFIC, LOG_PRIORITY_ERROR,
                "no stored picture %s0.jpg to %s%d.jpg opens: the show goes on without pictures", prefix, prefix, n - 1);
        } else if (restored < n) {
            // Entries marked 3 get no line here, to avoid reporting the same failure twice; they
            // still lower the final count.
            for (int i = 0; lost && i < n; i++)
                if (lost[i] == 4) {
                    char why[256];
                    image_refusal_describe(&sizes[i], why, sizeof why);
                    LOG(VESSA_DEMOS_QUILL_TRAFFIC, LOG_PRIORITY_ERROR, "cannot read %s%d.jpg: %s", prefix, i, why);
                } else if (lost[i] == 1 || lost[i] == 2)
                    LOG(VESSA_DEMOS_QUILL_TRAFFIC, LOG_PRIORITY_ERROR, lost[i] == 1 ? "cannot open %s%d.jpg" : "cannot read %s%d.jpg: damaged",
                        prefix, i);
            LOG(VESSA_DEMOS_QUILL_TRAFFIC, LOG_PRIORITY_ERROR, "the show goes on with %d of its %d stored pictures", restored, n);
        }
        free(lost);
        free(sizes);
        // Restoring starts no threads, so nobody else can hold the list.
        image_fetcher_destroy(list, 1);
        return;
    }
    stream *sources = url_open(traffic_sources_address(), "rb");
    if (!sources) {
        image_fetcher_destroy(list, 1);
        return;
    }
    collector_arg **collectors = nullptr;
    int count = traffic_read_sources(sources, list, &collectors);
    sources->stream_close(sources);
    free(sources);
    // Skipped when no collector started, because the wait needs a count of at least 1.
    int abandoned = count > 0 ? traffic_wait_for_collectors(collectors, count) : 0;
    free(collectors);

    // Locked because an abandoned collector may still be appending.
    pthread_mutex_lock(&list->result_mutex);
    int addresses = list->results.count;
    pthread_mutex_unlock(&list->result_mutex);
    if (addresses == 0 || traffic_stopping.load()) {
        // An abandoned collector still has a pointer to the list, so the list may be destroyed
        // only when there is none.
        if (abandoned)
            traffic_keep_list(list);
        else
            image_fetcher_destroy(list, 1);
        return;
    }
    // The fetch threads are detached and never joined, so there is no later point at which the
    // list is known to be unused.
    traffic_keep_list(list);
    pthread_attr_t detached;
    pthread_attr_init(&detached);
    pthread_attr_setdetachstate(&detached, PTHREAD_CREATE_DETACHED);
    // One thread per picture wanted; i becomes the number in the file name when freezing. A thread
    // that cannot be started costs one picture and the loop goes on.
    for (int i = 0; i < n; i++) {
        fetch_arg *arg = static_cast<fetch_arg *>(malloc(sizeof(fetch_arg)));
        pthread_t thread;
        if (!arg) {
            LOG(VESSA_DEMOS_QUILL_TRAFFIC, LOG_PRIORITY_ERROR, "error in pthread_create");
            continue;
        }
        arg->addresses = list;
        arg->number = i;
        // On success the record belongs to the thread, so it is freed here only when creation
        // failed.
        if (pthread_create(&thread, &detached, fetch_image, arg) != 0) {
            LOG(VESSA_DEMOS_QUILL_TRAFFIC, LOG_PRIORITY_ERROR, "error in pthread_create");
            free(arg);
        }
    }
    pthread_attr_destroy(&detached);
}

// Returns at once without waiting for threads. A fetch already under way goes on until it next
// looks at the flag, and the address lists stay allocated for it.
void stop_grabbing_images()
{
    traffic_stopping.store(1);
}
