// The host front end's part of the page: it sends the form to the host
// instead of leaving the page, then shows what the host publishes of the
// session (/status) until the session is over or the host asks again.
document.addEventListener('DOMContentLoaded', function () {
    var form = document.querySelector('form');
    var start = document.getElementById('submit_button');
    var area = document.getElementById('session_status');
    var line = document.getElementById('status_line');
    var log = document.getElementById('spin_log');
    var rows = document.getElementById('spin_rows');
    var outcome = document.getElementById('session_outcome');
    var picture = document.getElementById('balance_picture');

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
        document.body.dataset.session = status.state;
        area.classList.remove('hidden');
        line.classList.toggle('refused', status.state === 'refused');
        if (status.state === 'submitted') {
            line.textContent = 'Options sent. The host is starting the session.';
        } else if (status.state === 'playing') {
            var last = status.spins[status.spins.length - 1];
            line.textContent = last
                ? 'Playing: spin ' + last.spin + ', stake ' + money(last.stake) + ' on dozen ' +
                  last.dozen + ', ' + (last.won ? 'won' : 'lost') + ', balance ' + money(last.balance)
                : 'Playing: ' + status.playing;
            showSpins(status.spins);
        } else if (status.state === 'refused') {
            line.textContent = 'The host did not start a session: ' + status.message +
                '. Choose Trekline, its round\'s length and its betting option, and press Start again.';
            showSpins([]);
            start.disabled = false;
        } else if (status.state === 'done') {
            line.textContent = 'Session over.';
            showSpins(status.spins);
            outcome.textContent = status.outcome;
            picture.src = status.picture;
            picture.classList.remove('hidden');
        }
    }

    function follow() {
        fetch('/status')
            .then(function (response) { return response.json(); })
            .then(function (status) {
                show(status);
                if (status.state !== 'refused' && status.state !== 'done') {
                    setTimeout(follow, 250);
                }
            })
            .catch(function () {
                line.textContent = 'The host is not answering.';
            });
    }

    form.addEventListener('submit', function (event) {
        event.preventDefault();
        var fields = Object.fromEntries(new FormData(form).entries());
        start.disabled = true;
        fetch('/form', {method: 'POST', headers: {'Content-Type': 'application/json'},
                        body: JSON.stringify(fields)})
            .then(function (response) {
                document.body.dataset.submitted = response.ok ? 'yes' : 'failed';
                if (response.ok) {
                    follow();
                } else {
                    start.disabled = false;
                    line.textContent = 'The host refused the form.';
                }
            });
    });
});
