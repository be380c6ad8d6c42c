// The live Trekline session: options, set-up, the betting loop against the
// host's table, and the closing records.
#include <initializer_list>
#include <type_traits>

#include "converters.hpp"
#include "dozens.hpp"
#include "form.hpp"
#include "host.hpp"
#include "operations.hpp"
#include "session_rules.hpp"
#include "core/progression.hpp"
#include "core/session_stops.hpp"

namespace trekline_py {

using pyobj::call;
using pyobj::check;
using pyobj::check_int;
using pyobj::truth;

namespace {

// Every part of the round state that holds the host's numbers lets its
// destructor throw (see pyobj.hpp): a standard optional's would not.
static_assert(!std::is_nothrow_destructible_v<decltype(trekline::RoundState<Num>::difference_0)>);

const char* const kStrategy = "Trekline";
const char* const kDefaultSender = "support@trekline.example";

// The outcome labels, as the host records and reports them.
const char* const kWon = "Won";
const char* const kLost = "Lost";
const char* const kTableLimit = "Table Limit";
const char* const kTied = "Tied";

void sleep_for(double seconds) {
    Ref sleep = pyobj::stdlib("time", "sleep");
    Ref s = check(PyFloat_FromDouble(seconds));
    call(sleep.get(), {s.get()});
}

Ref now() {
    Ref time = pyobj::stdlib("time", "time");
    return call(time.get(), {});
}

void append(PyObject* list, PyObject* item) { check_int(PyList_Append(list, item)); }

Ref make_list(std::initializer_list<PyObject*> items) {
    Ref list = check(PyList_New(0));
    for (PyObject* item : items) append(list.get(), item);
    return list;
}

Ref item(PyObject* container, long long index) {
    Ref key = pyobj::integer(index);
    return check(PyObject_GetItem(container, key.get()));
}

Ref sender_address(PyObject* module) {
    Ref configured = pyobj::attr(module, "sender_address");
    if (configured.get() != Py_None) return configured;
    Ref environment = pyobj::stdlib("os", "environ");
    Ref key = pyobj::str("TREKLINE_SENDER_ADDRESS");
    Ref fallback = pyobj::str(kDefaultSender);
    Ref env = pyobj::call_method(environment.get(), "get", {key.get()});
    return truth(env.get()) ? env : fallback;
}

// The session's live graph, made at set-up when liveStats is true then. A
// flag that turns true later makes none, and every later call goes to the
// graph that exists, and is skipped while the flag is false.
struct Graph {
    PyObject* live_stats;
    Ref plot;
    Ref name = pyobj::str(kStrategy);

    bool on() const { return plot && truth(live_stats); }
    void update(PyObject* spins, PyObject* balances, PyObject* stake) {
        if (!on()) return;
        Ref update = pyobj::attr(plot.get(), "update_graph");
        call(update.get(), {name.get(), spins, balances, stake});
        pyobj::call_method(plot.get(), "keep_alive", {});
    }
};

// Waits while the host says the table is not ready: mute once, speak twice.
void wait_on_is_light(PyObject* module, PyObject* casino, PyObject* table) {
    bool mute_called = false, message_told = false;
    while (truth(rotamat(module, "is_light", {casino, table}).get())) {
        if (!mute_called) {
            rotamat(module, "mute", {casino, table});
            mute_called = true;
        }
        if (!message_told) {
            rotamat(module, "speak_message", {});
            sleep_for(7);
            rotamat(module, "speak_message", {});
            message_told = true;
        }
        pyobj::pause_between_polls();
    }
}

// The host's arguments of one session, borrowed for the length of the call.
struct SessionArgs {
    PyObject *casino, *table, *currency, *base_unit, *initial_balance, *goal, *max_loss, *to_addr,
        *version, *live_stats;
};

// The amounts of the session as the host's own numbers.
struct Amounts {
    explicit Amounts(const SessionArgs& a)
        : base_unit(Ref::borrow(a.base_unit)), initial_balance(Ref::borrow(a.initial_balance)),
          goal(Ref::borrow(a.goal)), max_loss(Ref::borrow(a.max_loss)) {}
    Num base_unit, initial_balance, goal, max_loss;
};

// Clicks the chips of one stake onto the dozen, in the map's own order.
void place_chips(PyObject* module, const SessionArgs& a, PyObject* combination, PyObject* balance,
                 PyObject* dozen) {
    Ref items = pyobj::call_method(combination, "items", {});
    Ref it = check(PyObject_GetIter(items.get()));
    while (PyObject* raw = PyIter_Next(it.get())) {
        Ref entry = Ref::steal(raw);
        Ref pair = check(PySequence_Tuple(entry.get()));
        if (PyTuple_Size(pair.get()) != 2) {
            pyobj::fail(PyExc_ValueError, "a chip combination entry must be (chip value, count)");
        }
        PyObject* chip = PyTuple_GetItem(pair.get(), 0);
        Ref count = check(PyNumber_Index(PyTuple_GetItem(pair.get(), 1)));
        long long n = PyLong_AsLongLong(count.get());
        if (n == -1 && PyErr_Occurred()) throw pyobj::Error{};
        rotamat(module, "click_at_base_unit",
                {a.casino, a.table, a.currency, chip, balance, a.initial_balance, a.version});
        for (long long i = 0; i < n; ++i) {
            rotamat(module, "click_on_twelve", {a.casino, a.table, dozen});
            sleep_for(0.1);
        }
    }
    if (PyErr_Occurred()) throw pyobj::Error{};
}

// The curve handed to the host and drawn on the live graph.
struct Curve {
    Ref spins = check(PyList_New(0));
    Ref balances = check(PyList_New(0));
    long long spin = 1;  // one more than the spins read so far

    void add(const Num& balance) {
        append(spins.get(), Num(spin - 1).get());
        append(balances.get(), balance.get());
    }
};

// The betting loop; the stop rules measure from the starting balance.
void betting_loop(PyObject* module, const SessionArgs& a, const Amounts& m,
                  const Settings& settings, const Num& max_dozen, Graph& graph,
                  trekline::RoundState<Num>& state, Curve& curve) {
    int dozen_bet = -1;  // unset until the first stake; 0 is no dozen
    while (trekline::session_plays(state.balance, state.bet_amount, m.initial_balance, m.goal,
                                   m.max_loss, max_dozen)) {
        if (truth(rotamat(module, "can_I_bet", {a.casino, a.table}).get())) {
            curve.add(state.balance);
            graph.update(curve.spins.get(), curve.balances.get(), state.bet_amount.get());
            dozen_bet = choose_dozen(module, a.casino, a.table, settings.betting_option.get());
            Ref dozen = dozen_object(dozen_bet);
            Num stake = round2(state.bet_amount);
            Ref combination = rotamat(module, "find_best_combination",
                                      {a.casino, a.table, a.currency, stake.get(), a.version});
            place_chips(module, a, combination.get(), state.balance.get(), dozen.get());
            // Paid once, after all its chips are on the table.
            trekline::pay_stake(state);
        }
        if (truth(rotamat(module, "bet_time_closed", {a.casino, a.table}).get()) &&
            truth(rotamat(module, "can_I_bet", {a.casino, a.table}).get())) {
            ++curve.spin;
            Ref position = pyobj::integer(1);
            Ref result = rotamat(module, "result_check", {a.casino, a.table, position.get()});
            // A spin before the first stake has nothing to settle; a stake on
            // no dozen never wins, not even on a 0.
            if (dozen_bet >= 0) {
                const bool won = dozen_bet != 0 && dozen_of(result.get()) == dozen_bet;
                trekline::settle(state, won, m.base_unit, settings.round_length, settings.mode);
            }
        }
        sleep_for(1);
    }
}

const char* outcome_label(PyObject* module, const SessionArgs& a, const Amounts& m,
                          const trekline::RoundState<Num>& state) {
    switch (trekline::money_end(state.balance, state.bet_amount, m.initial_balance, m.goal,
                                m.max_loss)) {
        case trekline::MoneyEnd::won:
            return kWon;
        case trekline::MoneyEnd::lost:
            return kLost;
        case trekline::MoneyEnd::by_count:
            break;
    }
    // The host is asked again here, and index 4 is not the stake limit.
    Ref fresh_limits = rotamat(module, "max_bets", {a.casino, a.table});
    Ref table_limit = item(fresh_limits.get(), 4);
    return past_table_limit(state.counter, m.base_unit.get(), table_limit.get()) ? kTableLimit
                                                                                 : kTied;
}

// The balance curve, the session record and the report, all handed to the host.
void closing_records(PyObject* module, const SessionArgs& a, PyObject* start,
                     const Curve& curve, PyObject* final_balance, const char* label) {
    Ref outcome = pyobj::str(label);
    Ref end = now();
    Ref elapsed = check(PyNumber_Subtract(end.get(), start));
    Ref seconds = check(PyNumber_Long(elapsed.get()));
    Ref total_time = rotamat(module, "format_time", {seconds.get()});
    Ref strftime = pyobj::stdlib("time", "strftime");
    Ref date_format = pyobj::str("%d/%m/%Y");
    Ref formatted_date = call(strftime.get(), {date_format.get()});

    rotamat(module, "save_balance", {curve.spins.get()});
    rotamat(module, "save_balance", {curve.balances.get()});
    Ref strategy = pyobj::str(kStrategy);
    Ref record = make_list({formatted_date.get(), a.casino, strategy.get(), a.base_unit,
                            a.initial_balance, a.goal, final_balance, outcome.get(),
                            total_time.get()});
    rotamat(module, "save_data", {record.get()});

    Ref send = pyobj::attr(host(module, Host::rotamat), "send_email");
    Ref from = sender_address(module);
    Ref from_name = pyobj::str("from_addr");
    Ref kwnames = check(PyTuple_Pack(1, from_name.get()));
    call(send.get(),
         {a.casino, a.table, a.to_addr, outcome.get(), a.currency, a.base_unit,
          a.initial_balance, final_balance, a.goal, total_time.get(), strategy.get(),
          from.get()},
         kwnames.get());
}

// What the live session works on: the host's arguments, borrowed for the
// length of the call, and the user's settings.
struct SessionRequest {
    SessionArgs args;
    Settings settings;
};

// The session's refusals of the base unit and the levels, then the user's
// options: from the caller, or from the form file when it gave 0.
SessionRequest session_request(const Arguments& args) {
    constexpr const Operation& op = operation("Trekline_Strategy");
    const SessionArgs a{take<key(op, "casino")>(args),    take<key(op, "table")>(args),
                        take<key(op, "currency")>(args),  take<key(op, "base_unit")>(args),
                        take<key(op, "initial_balance")>(args), take<key(op, "goal")>(args),
                        take<key(op, "max_loss")>(args),  take<key(op, "to_addr")>(args),
                        take<key(op, "version")>(args),   take<key(op, "liveStats")>(args)};
    check_base_unit(a.base_unit);
    refuse_endless(a.base_unit, a.initial_balance, a.goal, a.max_loss);
    return {a, take<key(op, "number")>(args)};
}

Ref play(PyObject* module, const SessionRequest& r) {
    const SessionArgs& a = r.args;
    const Settings& settings = r.settings;
    const Amounts m(a);

    // Set-up.
    Ref start = now();
    auto state = trekline::start_session(m.initial_balance, m.base_unit);
    Curve curve;
    Ref limits = rotamat(module, "max_bets", {a.casino, a.table});
    const Num max_dozen(item(limits.get(), 5));
    wait_on_is_light(module, a.casino, a.table);

    Graph graph{a.live_stats, Ref()};
    if (truth(a.live_stats)) {
        Ref cls = pyobj::attr(host(module, Host::trace_plot), "TracePlot");
        Ref title = pyobj::str("Live Stats"), icon = pyobj::str("assets/Rotamat_logo.ico");
        graph.plot = call(cls.get(), {title.get(), graph.name.get(), icon.get(), a.initial_balance});
        graph.update(make_list({Num(0).get()}).get(), make_list({a.initial_balance}).get(),
                     Num(0).get());
    }

    betting_loop(module, a, m, settings, max_dozen, graph, state, curve);

    // Closing.
    curve.add(state.balance);
    graph.update(curve.spins.get(), curve.balances.get(), Num(0).get());
    const char* label = outcome_label(module, a, m, state);
    closing_records(module, a, start.get(), curve, state.balance.get(), label);
    if (graph.on()) pyobj::call_method(graph.plot.get(), "run", {});
    return Ref::borrow(Py_None);
}

}  // namespace

Settings Converter<As::live_settings>::read(PyObject* number, const char*) {
    Ref options = pyobj::equal(number, Num(0).get()) ? options_from_form_file()
                                                       : Ref::borrow(number);
    return check_settings(options.get());
}

Ref strategy(PyObject* module, const Arguments& args) {
    return play(module, session_request(args));
}

}  // namespace trekline_py
