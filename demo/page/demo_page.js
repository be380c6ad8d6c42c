// The demo's part of the host's page: it sends the form to the demo's
// server instead of leaving the page, then shows what the demo publishes of
// the session (/status). It asks once on load too, so a reload during a session
// shows that session, its form as submitted and its odds.
document.addEventListener('DOMContentLoaded', function () {
    var form = document.querySelector('form');
    var start = document.getElementById('submit_button');
    var area = document.getElementById('session_status');
    var line = document.getElementById('status_line');
    var options = document.getElementById('session_options');
    var log = document.getElementById('spin_log');
    var rows = document.getElementById('spin_rows');
    var chanceHead = document.getElementById('won_chance_head');
    var outcome = document.getElementById('session_outcome');
    var why = document.getElementById('session_why');
    var picture = document.getElementById('balance_picture');
    var pictures = document.getElementById('session_pictures');
    var oddsLine = document.getElementById('session_odds');
    var amountProblem = document.getElementById('amount_problem');
    var compare = document.getElementById('compare_section');
    var compareHeading = document.getElementById('compare_heading');
    var compareRows = document.getElementById('compare_rows');
    var compareWarning = document.getElementById('compare_warning');
    var comparePicture = document.getElementById('compare_picture');
    var compareStakeHead = document.getElementById('compare_stake_head');
    var compareFootnote = document.getElementById('compare_footnote');
    var oddsMore = document.getElementById('odds_more');  // the first block's other lines
    var oddsBlock = document.getElementById('odds_block');
    var simulatedHead = document.getElementById('odds_simulated_head');
    var simulatedLines = document.getElementById('odds_simulated');
    var bankrollMore = document.getElementById('bankroll_more');  // over many sessions
    var bankrollHead = document.getElementById('bankroll_head');
    var bankrollBlock = document.getElementById('bankroll_block');
    var bankrollPicture = document.getElementById('bankroll_picture');
    var last = null;  // the state last shown
    var following = false;
    var locked = false;  // a session was started: the form stays as submitted
    var submitted = null;  // the form as submitted, while locked
    // The latest question of each kind: an older answer never overwrites a newer one.
    var asked = {odds: 0, compare: 0, outcomes: 0, bankroll: 0};
    var oddsPicture = document.getElementById('odds_picture');
    var refusal = null;  // the amount the host refused, while it reads the same
    var oddsShown = null;  // the odds answer shown, for the comparison's chosen row
    var compareShown = null;
    // This page's name for the host: its newer question replaces an older one.
    var pageId = Date.now().toString(36) + Math.random().toString(36).slice(2);
    var PICTURE_WORDS = {
        '/compare.png': 'The chance of Won by base unit, one line for each round\'s length and mode, with the fair bound and the point chosen',
        '/outcomes.png': 'How the session ends, the nets by label, and how long it lasts',
        '/bankroll.png': 'The bankroll over many sessions, and its chance of ruin'
    };

    function money(x) {
        return Number(x).toFixed(2);
    }

    function percent(x) {
        return x === null || x === undefined ? '-' : Number(x).toFixed(2) + '%';
    }

    function fields() {
        return locked && submitted ? submitted : Object.fromEntries(new FormData(form).entries());
    }

    function cell(row, text, kind) {
        var td = row.insertCell();
        td.textContent = text;
        if (kind) {
            td.className = kind;
        }
    }

    function showSpins(spins) {
        rows.textContent = '';
        // The chance of Won from each spin on, when the host gives it.
        var chances = spins.some(function (s) { return 'won_chance' in s; });
        chanceHead.classList.toggle('hidden', !chances);
        spins.forEach(function (s) {
            var row = rows.insertRow();
            cell(row, s.spin);
            cell(row, money(s.stake));
            cell(row, s.dozen);
            cell(row, s.result);
            cell(row, s.won ? 'won' : 'lost', s.won ? 'won' : 'lost');
            cell(row, money(s.balance));
            if (chances) {
                cell(row, percent(s.won_chance), 'won_chance');
            }
        });
        log.classList.toggle('hidden', spins.length === 0);
        log.scrollTop = log.scrollHeight;
    }

    function showPictures(urls) {
        (urls || []).forEach(function (url) {
            var name = url.split('?')[0];
            var img = pictures.querySelector('img[data-name="' + name + '"]');
            if (!img) {
                img = document.createElement('img');
                img.className = 'picture';
                img.dataset.name = name;
                img.alt = PICTURE_WORDS[name] || name;
                pictures.appendChild(img);
            }
            if (img.getAttribute('src') !== url) {
                img.src = url;
            }
        });
    }

    function lock(on, form_sent) {
        if (on && !locked) {
            submitted = form_sent || fields();
        }
        locked = on;
        Array.prototype.forEach.call(form.elements, function (element) {
            if (element !== start) {
                element.disabled = on;
            }
        });
    }

    // The form as submitted, for a page loaded again during its session.
    function restore(submitted) {
        var strategy = form.elements['option_menu_strategy'];
        if (strategy && submitted.option_menu_strategy !== undefined) {
            strategy.value = submitted.option_menu_strategy;
            strategy.dispatchEvent(new Event('change'));  // its own menus appear
        }
        Object.keys(submitted).forEach(function (name) {
            var element = form.elements[name];
            if (element && element !== strategy && element.value !== undefined) {
                element.value = submitted[name];
            }
        });
    }

    function show(status) {
        var first = last === null;
        last = status.state;
        document.body.dataset.session = status.state;
        if (status.state === 'waiting') {
            return;  // nothing played yet: the form is all there is
        }
        if (status.form && !locked) {
            if (first) {
                restore(status.form);
                var sent = document.getElementById('form_data');
                if (sent) {
                    sent.textContent = JSON.stringify(status.form);
                }
            }
            asked.odds++;  // the session's odds come with its status now
            if (!status.odds) {
                oddsLine.textContent = 'Working out the odds of the session...';
            }
            lock(true, status.form);
            if (first) {
                askCompare();
                askPicture();
                askBankroll();
            }
        }
        if (status.odds && JSON.stringify(status.odds) !== JSON.stringify(oddsShown)) {
            showOdds(status.odds);
        }
        area.classList.remove('hidden');
        line.classList.toggle('refused', status.state === 'refused');
        options.textContent = status.options ? 'Options: ' + status.options + '.' : '';
        start.disabled = status.state !== 'refused';
        showPictures(status.pictures);
        if (status.state === 'submitted') {
            line.textContent = 'Options sent. The host is starting the session.';
        } else if (status.state === 'playing') {
            var latest = status.spins[status.spins.length - 1];
            line.textContent = latest
                ? 'Playing: spin ' + latest.spin + ', stake ' + money(latest.stake) + ' on dozen ' +
                  latest.dozen + ', ' + (latest.won ? 'won' : 'lost') + ', balance ' + money(latest.balance)
                : 'Playing: ' + status.playing;
            showSpins(status.spins);
        } else if (status.state === 'refused') {
            line.textContent = 'The host did not start a session: ' + status.message +
                '. Choose Trekline, its round\'s length, its betting option and a mode, then press Start again.';
            showSpins([]);
            lock(false);
        } else if (status.state === 'done') {
            line.textContent = 'Session over.';
            showSpins(status.spins);
            outcome.textContent = status.outcome;
            why.textContent = status.stopped + ' ' + status.label;
            if (picture.dataset.src !== status.picture) {
                picture.dataset.src = status.picture;
                picture.src = status.picture;
            }
            picture.classList.remove('hidden');
        }
    }

    function ended() {
        document.body.dataset.session = 'ended';
        area.classList.remove('hidden');
        line.classList.remove('refused');
        line.textContent = last === 'done'
            ? 'The demo has ended; this page keeps its last session. Run demo.sh --with-page again for another.'
            : 'The demo has ended or is not answering (was it stopped?). Run demo.sh --with-page again.';
        start.disabled = true;
    }

    // While a session runs, and after it (so the host knows the page is
    // still open), until the host stops answering or refuses the form.
    function follow() {
        following = true;
        fetch('/status')
            .then(function (response) { return response.json(); })
            .then(function (status) {
                var first = last === null;
                show(status);
                if (first && !locked) {
                    askAll();  // no session under way: the odds of the form as it stands
                }
                if (status.state === 'refused' || status.state === 'waiting') {
                    following = false;
                } else {
                    setTimeout(follow, status.state === 'done' ? 1000 : 250);
                }
            })
            .catch(ended);
    }

    // One question of this kind to the host; the answer is handed on only
    // while no newer question of its kind was asked.
    function ask(kind, path, answered) {
        var question = ++asked[kind];
        fetch(path + '?' + new URLSearchParams(fields()), {headers: {'X-Page': pageId + '-' + kind}})
            .then(function (response) {
                return response.json().then(function (body) {
                    return {ok: response.ok, body: body};
                });
            })
            .then(function (reply) {
                if (question === asked[kind] && !reply.body.replaced) {
                    answered(reply.ok, reply.body);
                }
            })
            .catch(function () {
                if (question === asked[kind]) {
                    answered(false, {problem: 'the host did not answer'});
                }
            });
        return question;
    }

    function markRefused(answer) {
        form.querySelectorAll('[aria-invalid]').forEach(function (element) {
            element.removeAttribute('aria-invalid');
        });
        var element = answer && answer.field ? form.elements[answer.field] : null;
        refusal = element ? {field: answer.field, value: element.value, problem: answer.problem} : null;
        if (element) {
            element.setAttribute('aria-invalid', 'true');
        }
        if (amountProblem && (refusal || amountProblem.dataset.kind !== 'form')) {
            amountProblem.textContent = refusal ? 'Refused: ' + refusal.problem + '.' : '';
            amountProblem.dataset.kind = 'amount';
        }
    }

    function listLines(list, lines) {
        list.textContent = '';
        (lines || []).forEach(function (text) {
            var item = document.createElement('li');
            item.textContent = text;
            list.appendChild(item);
        });
    }

    // The command line's figures for these options: the money ranges, the
    // cost, the edge, how long, the stake, and the simulated rules' figures,
    // said apart since they are other rules than the options played.
    function showMore(odds) {
        if (!oddsMore) {
            return;
        }
        var shown = odds && odds.block && !odds.problem;
        oddsMore.classList.toggle('hidden', !shown);
        oddsMore.dataset.state = shown ? 'shown' : 'none';
        listLines(oddsBlock, shown ? odds.block : []);
        var simulated = shown && odds.simulated ? odds.simulated : [];
        simulatedHead.textContent = simulated.length
            ? 'Other rules: ' + simulated[0]
            : (shown && odds.simulated_note ? 'Other rules: ' + odds.simulated_note + '.' : '');
        listLines(simulatedLines, simulated.slice(1));
    }

    function showOdds(odds) {
        oddsLine.classList.remove('refused');
        oddsShown = odds;
        showMore(odds);
        if (odds.unsolved) {
            // Everything is chosen: the chain is too large to solve here.
            oddsLine.dataset.odds = 'unsolved';
            oddsLine.textContent = 'Odds: ' + odds.unsolved + ' (' + odds.amounts + ').';
        } else if (odds.problem) {
            oddsLine.dataset.odds = 'none';
            oddsLine.textContent = 'Odds: choose Trekline, its round\'s length, its ' +
                'betting option and a mode to see the odds of the session.';
        } else {
            oddsLine.dataset.odds = 'shown';
            oddsLine.textContent = '';
            var head = document.createElement('strong');
            head.textContent = 'Odds of this session, as played at this table: ';
            oddsLine.appendChild(head);
            oddsLine.appendChild(document.createTextNode(
                odds.chances + '; on average ' + odds.averages + ' (' + odds.amounts + ').'));
        }
        markChosen();
    }

    // The odds of the session for the options chosen, asked of the host
    // whenever one changes; the page goes on while the host works them out.
    function askOdds() {
        oddsLine.textContent = 'Working out the odds of these options...';
        oddsLine.dataset.odds = 'working';
        if (oddsMore && oddsMore.dataset.state === 'shown') {
            oddsMore.dataset.state = 'working';
        }
        ask('odds', '/odds', function (ok, odds) {
            oddsLine.classList.remove('stale');
            if (odds.offered === false) {
                oddsLine.textContent = '';  // a host without the odds
                return;
            }
            markRefused(ok ? null : odds);
            if (!ok) {
                oddsShown = null;
                showMore(null);
                oddsLine.dataset.odds = 'refused';
                oddsLine.classList.add('refused');
                oddsLine.textContent = 'No odds: ' + odds.problem + '.';
                markChosen();
                return;
            }
            showOdds(odds);
        });
    }

    function compareCell(row, text) {
        cell(row, text === null || text === undefined ? '-' : String(text));
    }

    // Every base unit, round's length and mode side by side, for the amounts chosen.
    function askCompare() {
        if (!compare) {
            return;
        }
        compare.dataset.state = 'working';
        compareHeading.textContent = 'Working out every option at this table for these amounts...';
        ask('compare', '/compare', function (ok, table) {
            if (!ok || table.offered === false || !table.rows) {
                compare.classList.add('hidden');
                compare.dataset.state = 'none';
                compareShown = null;
                return;
            }
            compareShown = table;
            compareHeading.textContent = table.heading;
            compareWarning.textContent = table.warning || '';
            if (table.stake_heading && compareStakeHead) {
                compareStakeHead.textContent = table.stake_heading.charAt(0).toUpperCase() +
                    table.stake_heading.slice(1);
            }
            var dashes = false;
            compareRows.textContent = '';
            table.rows.forEach(function (r, i) {
                var row = compareRows.insertRow();
                row.dataset.key = [r.base_unit, r.rounds, r.mode].join(' ');
                compareCell(row, r.base_unit);
                compareCell(row, r.rounds);
                compareCell(row, r.mode);
                if (r.problem) {
                    var td = row.insertCell();
                    td.colSpan = 6;
                    td.textContent = r.problem;
                } else {
                    compareCell(row, percent(r.Won));
                    compareCell(row, percent(r.Lost));
                    compareCell(row, percent(r['Table Limit']));
                    compareCell(row, (r.net >= 0 ? '+' : '') + money(r.net));
                    compareCell(row, r.median_spins);
                    compareCell(row, r.stake_5_percent === null || r.stake_5_percent === undefined
                        ? null : money(r.stake_5_percent));
                    dashes = dashes || r.median_spins === null || r.median_spins === undefined ||
                        r.stake_5_percent === null || r.stake_5_percent === undefined;
                }
                row.classList.toggle('best', i === table.best);
                cell(row, '');
            });
            if (compareFootnote) {  // what a "-" cell means, where one shows
                compareFootnote.textContent = dashes && table.dash_note ? table.dash_note + '.' : '';
                compareFootnote.classList.toggle('hidden', !(dashes && table.dash_note));
            }
            if (comparePicture) {
                comparePicture.classList.toggle('hidden', !table.picture);
                if (table.picture) {
                    comparePicture.src = table.picture;
                }
            }
            compare.classList.remove('hidden');
            compare.dataset.state = 'shown';
            markChosen();
        });
    }

    // The row of the options chosen (the base unit the host chose for "best").
    function markChosen() {
        if (!compareShown) {
            return;
        }
        var f = fields();
        var unit = f.base_unit;
        if (oddsShown && oddsShown.base_unit !== undefined) {
            unit = oddsShown.base_unit;
        }
        var key = [Number(unit), f.option_menu_trekline_rounds, f.option_menu_mode].join(' ');
        Array.prototype.forEach.call(compareRows.rows, function (row, i) {
            var chosen = row.dataset.key === key;
            var marks = [];
            if (i === compareShown.best) {
                marks.push('best');
            }
            if (chosen) {
                marks.push('chosen');
            }
            row.classList.toggle('chosen', chosen);
            row.cells[row.cells.length - 1].textContent = marks.join(', ');
        });
    }

    // The picture of the session's endings and length, for the options chosen.
    // A picture the host drew for an answer, or none: hidden, and said so.
    function showPicture(img, src) {
        img.classList.toggle('hidden', !src);
        img.dataset.state = src ? 'shown' : 'none';
        if (src) {
            img.src = src;
        }
    }

    function askPicture() {
        if (!oddsPicture) {
            return;
        }
        oddsPicture.dataset.state = 'working';
        ask('outcomes', '/outcomes', function (ok, answer) {
            showPicture(oddsPicture, ok && answer.picture);
        });
    }

    // The session played again and again from the bankroll, in the
    // command line's words, and its picture, for the options chosen.
    function askBankroll() {
        if (!bankrollMore) {
            return;
        }
        [bankrollMore, bankrollPicture].forEach(function (element) {
            if (element.dataset.state === 'shown') {
                element.dataset.state = 'working';
            }
        });
        ask('bankroll', '/bankroll', function (ok, answer) {
            var shown = ok && answer.lines && answer.lines.length > 0;
            bankrollMore.classList.toggle('hidden', !shown);
            bankrollMore.dataset.state = shown ? 'shown' : 'none';
            bankrollHead.textContent = shown ? answer.lines[0] : '';
            listLines(bankrollBlock, shown ? answer.lines.slice(1).map(function (text) {
                return text.trim();
            }) : []);
            showPicture(bankrollPicture, shown && answer.picture);
        });
    }

    function askAll() {
        askOdds();
        askCompare();
        askPicture();
        askBankroll();
    }

    // From a change on, what was shown for the options before reads as stale
    // (dimmed) until the answer to the newer question arrives.
    function stale() {
        oddsLine.classList.add('stale');
        if (compare && compare.dataset.state === 'shown') {
            compare.dataset.state = 'working';
        }
        if (oddsPicture && oddsPicture.dataset.state === 'shown') {
            oddsPicture.dataset.state = 'working';
        }
        if (oddsMore && oddsMore.dataset.state === 'shown') {
            oddsMore.dataset.state = 'working';
        }
        [bankrollMore, bankrollPicture].forEach(function (element) {
            if (element && element.dataset.state === 'shown') {
                element.dataset.state = 'working';
            }
        });
    }

    var pending = null;
    function changed() {
        if (locked) {
            return;
        }
        stale();
        if (amountProblem && amountProblem.dataset.kind === 'form') {
            amountProblem.textContent = '';
            amountProblem.dataset.kind = '';
        }
        clearTimeout(pending);
        pending = setTimeout(askAll, 150);
    }
    form.addEventListener('change', changed);
    form.addEventListener('input', changed);

    form.addEventListener('submit', function (event) {
        event.preventDefault();
        if (refusal && form.elements[refusal.field].value === refusal.value) {
            // The host refused this amount: it is not sent.
            document.body.dataset.submitted = 'refused';
            markRefused(refusal);
            return;
        }
        var sent = fields();
        start.disabled = true;
        fetch('/form', {method: 'POST', headers: {'Content-Type': 'application/json'},
                        body: JSON.stringify(sent)})
            .then(function (response) {
                if (response.ok) {
                    document.body.dataset.submitted = 'yes';
                    asked.odds++;  // the session's own odds follow with its status
                    lock(true, sent);
                    if (!following) {
                        follow();
                    }
                    return;
                }
                return response.text().then(function (words) {
                    document.body.dataset.submitted = 'failed';
                    start.disabled = false;
                    area.classList.remove('hidden');
                    line.classList.add('refused');
                    // 503: the form was fine, but the host could not store it.
                    line.textContent = response.status === 503
                        ? 'The host could not store the form (' + words + '): press Start again.'
                        : 'The host refused the form: ' + words + '.';
                    if (amountProblem) {  // beside Start, where the player looks
                        amountProblem.textContent = line.textContent;
                        amountProblem.dataset.kind = 'form';  // until the form changes
                    }
                });
            })
            .catch(ended);
    });

    follow();
});
