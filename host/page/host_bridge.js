// The host front end's part of the page: it sends the form to the host
// instead of leaving the page, then shows what the host publishes of the
// session (/status). It asks once on load too, so a reload during a session
// shows that session.
document.addEventListener('DOMContentLoaded', function () {
    var form = document.querySelector('form');
    var start = document.getElementById('submit_button');
    var area = document.getElementById('session_status');
    var line = document.getElementById('status_line');
    var options = document.getElementById('session_options');
    var log = document.getElementById('spin_log');
    var rows = document.getElementById('spin_rows');
    var outcome = document.getElementById('session_outcome');
    var why = document.getElementById('session_why');
    var picture = document.getElementById('balance_picture');
    var oddsLine = document.getElementById('session_odds');
    var last = null;  // the state last shown
    var following = false;
    var asked = 0;  // the latest question for the odds: older answers are dropped
    // This page's name for the host: its newer question replaces an older one.
    var pageId = Date.now().toString(36) + Math.random().toString(36).slice(2);

    function money(x) {
        return Number(x).toFixed(2);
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
        spins.forEach(function (s) {
            var row = rows.insertRow();
            cell(row, s.spin);
            cell(row, money(s.stake));
            cell(row, s.dozen);
            cell(row, s.result);
            cell(row, s.won ? 'won' : 'lost', s.won ? 'won' : 'lost');
            cell(row, money(s.balance));
        });
        log.classList.toggle('hidden', spins.length === 0);
        log.scrollTop = log.scrollHeight;
    }

    function show(status) {
        last = status.state;
        document.body.dataset.session = status.state;
        if (status.state === 'waiting') {
            return;  // nothing played yet: the form is all there is
        }
        area.classList.remove('hidden');
        line.classList.toggle('refused', status.state === 'refused');
        options.textContent = status.options ? 'Options: ' + status.options + '.' : '';
        start.disabled = status.state !== 'refused';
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
                show(status);
                if (status.state === 'refused' || status.state === 'waiting') {
                    following = false;
                } else {
                    setTimeout(follow, status.state === 'done' ? 1000 : 250);
                }
            })
            .catch(ended);
    }

    // The odds of the session for the options chosen, asked of the host
    // whenever one changes; the page goes on while the host works them out.
    function askOdds() {
        var question = ++asked;
        var fields = Object.fromEntries(new FormData(form).entries());
        oddsLine.textContent = 'Working out the odds of these options...';
        fetch('/odds?' + new URLSearchParams(fields), {headers: {'X-Page': pageId}})
            .then(function (response) { return response.json(); })
            .then(function (odds) {
                if (question !== asked || odds.replaced) {
                    return;
                }
                if (odds.offered === false) {
                    oddsLine.textContent = '';  // a host without the odds
                    return;
                }
                if (odds.unsolved) {
                    oddsLine.dataset.odds = 'unsolved';
                    oddsLine.textContent = 'Odds: ' + odds.unsolved + ' (' + odds.amounts + ').';
                    return;
                }
                oddsLine.dataset.odds = odds.problem ? 'none' : 'shown';
                if (odds.problem) {
                    oddsLine.textContent = 'Odds: choose Trekline, its round\'s length, its ' +
                        'betting option and a mode to see the odds of the session.';
                    return;
                }
                oddsLine.textContent = '';
                var head = document.createElement('strong');
                head.textContent = 'Odds of this session, as played at this table: ';
                oddsLine.appendChild(head);
                oddsLine.appendChild(document.createTextNode(
                    odds.chances + '; on average ' + odds.averages + ' (' + odds.amounts + ').'));
            })
            .catch(function () {
                if (question === asked) {
                    oddsLine.textContent = '';
                }
            });
    }

    var pending = null;
    form.addEventListener('change', function () {
        clearTimeout(pending);
        pending = setTimeout(askOdds, 100);
    });

    form.addEventListener('submit', function (event) {
        event.preventDefault();
        var fields = Object.fromEntries(new FormData(form).entries());
        start.disabled = true;
        fetch('/form', {method: 'POST', headers: {'Content-Type': 'application/json'},
                        body: JSON.stringify(fields)})
            .then(function (response) {
                document.body.dataset.submitted = response.ok ? 'yes' : 'failed';
                if (response.ok) {
                    if (!following) {
                        follow();
                    }
                } else {
                    start.disabled = false;
                    line.textContent = 'The host refused the form.';
                }
            })
            .catch(ended);
    });

    follow();
    askOdds();
});
