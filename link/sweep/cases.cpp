// A sweep's cases: settings under ami_link's option names, the product of
// the axes, the cases checked on several threads and prepared as they are
// needed (each distinct model and channel made once), one case run (a job
// array's task) and its row.
#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "link/pipeline/usable_cores.h"
#include "link/sweep/cases.h"

namespace ami_link {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The whole text must be the number: "5e-12" passes, while "10G" stops after two of its three
// characters and is refused.
double to_number(const std::string &key, const std::string &text) {
    size_t used = 0;
    double v = 0;
    try {
        v = std::stod(text, &used);
    } catch (const std::out_of_range &) {
        throw SetupError(key + ": " + text +
                         " is out of range: numbers must lie within +-1.7976931348623157e308");
    } catch (const std::exception &) {
        // Text with no number at all joins the "not a number" message below.
        used = 0;
    }
    if (used == 0 || used != text.size())
        throw SetupError(key + ": not a number: " + text);
    // stod also reads words such as "inf" and "nan", which pass the length test and are stopped
    // here.
    if (!std::isfinite(v))
        throw SetupError(key + ": " + text + " is not a finite number");
    return v;
}

// A whole number within what `int` holds (every whole setting fits one but
// bits, which the link's checks bound long before this does).
long to_integer(const std::string &key, const std::string &text, double limit = 2147483647.0) {
    // Going through a double lets "3e4" and "32.0" count as whole numbers; "2.5" is refused.
    const double v = to_number(key, text);
    // The range is tested before the cast, because converting a double that does not fit a long is
    // undefined.
    if (!(std::fabs(v) <= limit))
        throw SetupError(key + ": " + text + " is out of range (at most " +
                         std::to_string(static_cast<long>(limit)) + ")");
    if (v != std::floor(v))
        throw SetupError(key + ": not a whole number: " + text);
    return static_cast<long>(v);
}

using Setter = std::function<void(LinkSettings &, const std::string &key, const std::string &)>;

// The link's own settings, under the names of ami_link's options.
const std::map<std::string, Setter> &setters() {
    // Built on the first call and shared from then on. The setters only convert and store; texts
    // such as the flow are kept as given, without a check here.
    static const std::map<std::string, Setter> table = {
        {"bit-rate",
         [](LinkSettings &s, auto &k, auto &v) { s.config.bit_rate = to_number(k, v); }},
        {"samples-per-bit",
         [](LinkSettings &s, auto &k, auto &v) {
             s.config.samples_per_bit = static_cast<int>(to_integer(k, v));
         }},
        {"prbs", [](LinkSettings &s, auto &k,
                    auto &v) { s.config.prbs = static_cast<int>(to_integer(k, v)); }},
        {"bits", [](LinkSettings &s, auto &k, auto &v) { s.config.bits = to_integer(k, v, 1e15); }},
        {"block-bits",
         [](LinkSettings &s, auto &k, auto &v) { s.config.block_bits = to_integer(k, v); }},
        {"row-bits",
         [](LinkSettings &s, auto &k, auto &v) { s.config.row_bits = to_integer(k, v); }},
        {"ber", [](LinkSettings &s, auto &k, auto &v) { s.config.target_ber = to_number(k, v); }},
        {"flow", [](LinkSettings &s, auto &, auto &v) { s.flow = v; }},
        {"loss", [](LinkSettings &s, auto &k, auto &v) { s.loss_db = to_number(k, v); }},
        {"delay", [](LinkSettings &s, auto &k, auto &v) { s.delay = to_number(k, v); }},
        {"channel", [](LinkSettings &s, auto &, auto &v) { s.touchstone_path = v; }},
        {"impulse", [](LinkSettings &s, auto &, auto &v) { s.impulse_path = v; }},
        {"port-order", [](LinkSettings &s, auto &, auto &v) { s.port_order = v; }},
        {"tx-rj",
         [](LinkSettings &s, auto &k, auto &v) { s.config.jitter.rj_rms_ui = to_number(k, v); }},
        {"tx-sj", [](LinkSettings &s, auto &k,
                     auto &v) { s.config.jitter.sj_amplitude_ui = to_number(k, v); }},
        {"tx-sj-freq",
         [](LinkSettings &s, auto &k, auto &v) { s.config.jitter.sj_frequency = to_number(k, v); }},
        {"tx-dcd",
         [](LinkSettings &s, auto &k, auto &v) { s.config.jitter.dcd_ui = to_number(k, v); }},
        {"rx-noise",
         [](LinkSettings &s, auto &k, auto &v) { s.config.rx_noise_v = to_number(k, v); }},
        {"seed",
         [](LinkSettings &s, auto &k, auto &v) {
             s.config.jitter.seed = static_cast<std::uint64_t>(to_integer(k, v));
         }},
        {"tx-params", [](LinkSettings &s, auto &, auto &v) { s.tx_string = v; }},
        {"rx-params", [](LinkSettings &s, auto &, auto &v) { s.rx_string = v; }},
    };
    return table;
}

// Null tells an analysis that was not run from one that measured zero.
json figure_or_null(bool run, double value) { return run ? json(value) : json(nullptr); }

} // namespace

void apply_setting(LinkSettings &link, const std::string &key, const std::string &value) {
    // The dot marks a model parameter, so "tx-params" goes on to the table below. A bare "tx."
    // names nothing and ends as an unknown setting.
    if (key.rfind("tx.", 0) == 0 && key.size() > 3) {
        // "tx.gain" with value 3 is stored as "gain=3". It is appended, not substituted, so an
        // axis value comes after one the base gave for the same parameter.
        link.tx_settings.push_back(key.substr(3) + "=" + value);
        return;
    }
    if (key.rfind("rx.", 0) == 0 && key.size() > 3) {
        link.rx_settings.push_back(key.substr(3) + "=" + value);
        return;
    }
    const auto it = setters().find(key);
    if (it == setters().end())
        throw SetupError("unknown setting " + key +
                         " (link settings take ami_link's option names; model parameters are "
                         "tx.<name> or rx.<name>)");
    it->second(link, key, value);
}

std::vector<SweepCase> expand_cases(const LinkSettings &base, const std::vector<SweepAxis> &axes) {
    // Starting from 1, a sweep with no axes has a single case: the base settings, with an empty
    // name.
    size_t count = 1;
    for (const SweepAxis &a : axes) {
        // Dividing first keeps the product from overflowing: at 500000 cases an axis of 3 values
        // is refused, as 1000000 / 3 = 333333. Every axis needs at least one value, or this
        // divides by zero.
        if (count > 1000000 / a.values.size())
            throw SetupError("axes: more than a million cases");
        count *= a.values.size();
    }
    std::vector<SweepCase> cases(count);
    for (size_t i = 0; i < count; ++i) {
        SweepCase &c = cases[i];
        c.index = static_cast<long>(i);
        c.link = base;
        // The index is read as digits, one per axis, the last axis changing fastest. With axes of
        // 2 and 3 values, case 4 has stride 3 and takes value 4 / 3 = 1 of the first, then rest 1
        // and stride 1 give value 1 of the second.
        size_t rest = i, stride = count;
        for (const SweepAxis &a : axes) {
            stride /= a.values.size();
            const std::string &v = a.values[rest / stride];
            rest %= stride;
            // Applied to the case's own copy of the base, in axis order, so for a plain setting
            // the axis value replaces the base's.
            apply_setting(c.link, a.name, v);
            c.values.push_back(v);
            c.name += (c.name.empty() ? "" : ", ") + a.name + "=" + v;
        }
    }
    return cases;
}

// ---- preparing cases ----------------------------------------------------

namespace {

// A double as an exact word of a key.
std::string exact(double v) {
    char text[40];
    // Hexadecimal keeps every bit, while rounded decimals could give two close values one key and
    // so one shared model.
    std::snprintf(text, sizeof text, "%a", v);
    return text;
}

// Everything that prepare_models reads of a link: its timing, stimulus,
// flow, channel choice and the models' settings (not the line's loss or
// delay, which only the channel reads).
std::string models_key(const LinkSettings &s) {
    // A field that prepare_models starts to read must be added here, or cases that differ in it
    // would share one result. The separators keep neighbouring texts apart, so "ab" and "c" do not
    // match "a" and "bc".
    const LinkConfig &c = s.config;
    std::string key = exact(c.bit_rate) + ' ' + std::to_string(c.samples_per_bit) + ' ' +
                      std::to_string(c.prbs) + ' ' + std::to_string(c.bits) + ' ' +
                      std::to_string(c.block_bits) + ' ' + std::to_string(c.row_bits) + ' ' +
                      exact(c.target_ber) + ' ' + s.flow + '\x1f' + s.impulse_path + '\x1f' +
                      s.touchstone_path + '\x1f' + s.port_order + '\x1f' + s.tx_string + '\x1f' +
                      s.rx_string;
    for (const auto *list : {&s.tx_settings, &s.rx_settings}) {
        // Each list gets its own opening mark, so a setting moved from Tx to Rx changes the key.
        key += '\x1e';
        for (const std::string &setting : *list)
            key += setting + '\x1f';
    }
    return key;
}

// Everything that prepare_channel reads of a link.
std::string channel_key(const LinkSettings &s) {
    // The models' settings are left out, so cases that differ only in a Tx or Rx parameter share
    // one channel.
    const LinkConfig &c = s.config;
    return exact(c.bit_rate) + ' ' + std::to_string(c.samples_per_bit) + ' ' +
           std::to_string(c.row_bits) + ' ' + exact(s.loss_db) + ' ' + exact(s.delay) + '\x1f' +
           s.impulse_path + '\x1f' + s.touchstone_path + '\x1f' + s.port_order;
}

// Things made once per key, by whichever thread asks first; the others
// wait for it. A failure is kept too: every case with the key gets it.
template <typename T> class OncePerKey {
  public:
    template <typename Make> std::shared_ptr<const T> get(const std::string &key, Make make) {
        std::shared_future<std::shared_ptr<const T>> made;
        std::promise<std::shared_ptr<const T>> promise;
        bool maker = false;
        {
            // The lock covers the lookup and the insertion, not the making, so slow work on one
            // key does not hold up the others.
            const std::lock_guard hold(lock_);
            auto it = made_.find(key);
            if (it == made_.end()) {
                // The future goes into the map before its value exists; that is how later callers
                // find it and wait rather than make a second one.
                it = made_.emplace(key, promise.get_future().share()).first;
                maker = true;
            }
            made = it->second;
        }
        if (maker) {
            try {
                promise.set_value(std::make_shared<const T>(make()));
            } catch (...) {
                // The failure must be stored, so that get() below rethrows it here and in every
                // other thread that asks for the key.
                promise.set_exception(std::current_exception());
            }
        }
        // Blocks until the maker is done, so `make` must not ask for its own key: it would wait
        // for itself.
        return made.get();
    }

  private:
    std::mutex lock_;
    std::map<std::string, std::shared_future<std::shared_ptr<const T>>> made_;
};

} // namespace

struct CasePreparer::Shared {
    explicit Shared(const std::string &folder) : kit(folder) {}
    // Finds each model and loads each library once, for every case; not
    // made for threads, so one case at a time prepares its models.
    KitModels kit;
    std::mutex loading;
    OncePerKey<PreparedModels> models;
    OncePerKey<Channel> channels;
};

CasePreparer::CasePreparer(std::string kit) : shared_(std::make_unique<Shared>(kit)) {
    // Channels are made on several threads at once: FFTW's planner must
    // allow it.
    fftw_make_planner_thread_safe();
}

// Defined here, where Shared is complete, since the unique_ptr needs the full type to delete it.
CasePreparer::~CasePreparer() = default;

PreparedCase CasePreparer::prepare(const SweepCase &c) {
    try {
        PreparedCase p{c.link, nullptr, nullptr};
        // Works on the case's own copy of the link, and comes before the keys, which are built
        // from that copy.
        accept_settings(p.link);
        p.models = shared_->models.get(models_key(p.link), [&] {
            // The loading lock is taken only when the models have to be made; a case whose models
            // already exist does not queue for it.
            const std::lock_guard hold(shared_->loading);
            return prepare_models(p.link, shared_->kit);
        });
        // Made without the loading lock, so different channels can be prepared at the same time.
        p.channel =
            shared_->channels.get(channel_key(p.link), [&] { return prepare_channel(p.link); });
        return p;
    } catch (const std::exception &e) {
        // A kept failure is shared by all cases with its key, so each puts its own index and name
        // in front.
        throw SetupError("case " + std::to_string(c.index) + " (" + c.name + "): " + e.what());
    }
}

// Reports the failing case with the lowest index, however the threads are timed. Prepared models
// and channels stay in `preparer`, so a later run with it finds them made.
void check_cases(const Sweep &sweep, const std::vector<long> &indices, CasePreparer &preparer,
                 unsigned workers) {
    if (workers == 0)
        workers = usable_cores();
    std::atomic<size_t> next{0};
    std::mutex failure_lock;
    long failed_index = -1;
    std::string failure;
    auto work = [&] {
        // fetch_add gives each position to exactly one thread, and a thread stops once the
        // positions run out.
        for (size_t k; (k = next.fetch_add(1)) < indices.size();) {
            const long i = indices[k];
            {
                // A case after one that failed cannot change the verdict.
                const std::lock_guard hold(failure_lock);
                // Only higher indices are skipped. If case 7 fails while case 3 is still waiting,
                // 3 is prepared all the same, and its failure would replace that of 7.
                if (failed_index >= 0 && i > failed_index)
                    continue;
            }
            try {
                preparer.prepare(sweep.cases[static_cast<size_t>(i)]);
            } catch (const std::exception &e) {
                const std::lock_guard hold(failure_lock);
                if (failed_index < 0 || i < failed_index) {
                    failed_index = i;
                    failure = e.what();
                }
            }
        }
    };
    std::vector<std::thread> pool;
    // No more threads than cases; with none to check, no thread starts and the check passes.
    for (unsigned w = 0; w < std::min<size_t>(workers, indices.size()); ++w)
        pool.emplace_back(work);
    for (std::thread &t : pool)
        t.join();
    // All threads have been joined, so the verdict is read without the lock.
    if (failed_index >= 0)
        throw SetupError(failure);
}

json case_row(const Sweep &sweep, const SweepCase &c, const LinkSettings &link,
              const PreparedModels &models, const Channel &channel, const LinkResult &r) {
    const LinkConfig &config = link.config;
    json row = {{"index", c.index}, {"name", c.name}};
    // Axis values are stored as the text given in the sweep, under the axis names; the case must
    // hold one value per axis.
    for (size_t a = 0; a < sweep.axes.size(); ++a)
        row[sweep.axes[a].name] = c.values[a];
    row["channel_loss_db"] = r.channel_loss_db;
    row["statistical_eye_height_v"] = figure_or_null(config.statistical, r.statistical.height);
    row["statistical_eye_width_ui"] = figure_or_null(config.statistical, r.statistical.width_ui);
    row["time_domain_eye_height_v"] = figure_or_null(config.time_domain, r.time_domain.height);
    row["time_domain_eye_width_ui"] = figure_or_null(config.time_domain, r.time_domain.width_ui);
    // The counts pass through a double like the other figures, which is exact up to 2^53.
    row["bits_compared"] = figure_or_null(config.time_domain, static_cast<double>(r.bits_compared));
    row["errors"] = figure_or_null(config.time_domain, static_cast<double>(r.errors));
    row["tx_parameters"] = models.tx.parameters;
    row["rx_parameters"] = models.rx.parameters;
    // The channel's warnings come before the link's, and the key is left out altogether when there
    // are none.
    std::vector<std::string> warnings = channel.warnings;
    for (const std::string &warning : link_warnings(link, models, r))
        warnings.push_back(warning);
    if (!warnings.empty())
        row["warnings"] = warnings;
    return row;
}

void run_case(const Sweep &sweep, long index, const std::string &kit, const std::string &out) {
    if (index < 0 || index >= static_cast<long>(sweep.cases.size()))
        throw SetupError("no case " + std::to_string(index) + ": the sweep has " +
                         std::to_string(sweep.cases.size()));
    const SweepCase &c = sweep.cases[static_cast<size_t>(index)];
    CasePreparer preparer(kit);
    CaseSettings settings(kit);
    // Outside the try below, because prepare already names the case in its errors and the message
    // would name it twice.
    const PreparedCase p = preparer.prepare(c);
    // The task's log names its case first, whatever happens next.
    std::printf("case %ld (%s)\n", index, c.name.c_str());
    // Flushed now, so that the line is in the log even if the run ends the process.
    std::fflush(stdout);
    try {
        // A task may be the first to write into this folder, so it makes the folder itself; one
        // that exists is no error.
        fs::create_directories(fs::path(out) / "cases");
        const LinkResult r =
            run_link(p.link.config, *p.channel, p.models->tx, p.models->rx, [](double) {});
        // Written only after the link has run, so a case that fails there leaves no new row and
        // missing_cases does not count it as finished.
        write_case_row(case_file(out, index), case_row(sweep, c, p.link, *p.models, *p.channel, r),
                       settings.of(sweep, c));
    } catch (const std::exception &e) {
        throw SetupError("case " + std::to_string(index) + " (" + c.name + "): " + e.what());
    }
}

} // namespace ami_link
