// A trading screen at work: 40 instruments x 8 columns (320 cells) of a price
// table rewritten and a price chart redrawn 10 times a second, for as long as
// the page is open. A fixed seed makes every program do the same work, and
// the chart keeps a bounded history, so memory must stay flat.
(function () {
  var ROWS = 40, HISTORY = 600, PERIOD_MS = 100;
  var seed = 7;
  function random() {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  }
  var tbody = document.querySelector('#quotes tbody');
  var quotes = [];
  for (var i = 0; i < ROWS; i++) {
    var tr = document.createElement('tr');
    var cells = [];
    for (var c = 0; c < 8; c++) {
      var td = document.createElement('td');
      tr.appendChild(td);
      cells.push(td);
    }
    var price = 1 + random() * 150;
    cells[0].textContent = 'SYM' + String(i).padStart(2, '0');
    quotes.push({ cells: cells, open: price, bid: price, high: price, low: price, volume: 0 });
    tbody.appendChild(tr);
  }

  var canvas = document.getElementById('chart');
  var ctx = canvas.getContext('2d');
  var history = [];
  var ticks = 0;

  function tick() {
    ticks++;
    var now = new Date();
    var time = now.toISOString().slice(11, 23);
    for (var i = 0; i < quotes.length; i++) {
      var q = quotes[i];
      q.bid = Math.max(0.01, q.bid * (1 + (random() - 0.5) * 0.002));
      q.high = Math.max(q.high, q.bid);
      q.low = Math.min(q.low, q.bid);
      q.volume += Math.floor(random() * 1000);
      var change = (q.bid / q.open - 1) * 100;
      var c = q.cells;
      c[1].textContent = q.bid.toFixed(4);
      c[2].textContent = (q.bid * 1.0002).toFixed(4);
      c[3].textContent = change.toFixed(2) + '%';
      c[3].className = change < 0 ? 'down' : 'up';
      c[4].textContent = q.high.toFixed(4);
      c[5].textContent = q.low.toFixed(4);
      c[6].textContent = String(q.volume);
      c[7].textContent = time;
    }
    history.push(quotes[0].bid);
    if (history.length > HISTORY) history.shift();
    draw();
    document.getElementById('ticks').textContent = String(ticks);
    document.getElementById('equity').textContent = (100000 + (quotes[0].bid - quotes[0].open) * 1000).toFixed(2);
  }

  function draw() {
    var w = canvas.width, h = canvas.height;
    ctx.clearRect(0, 0, w, h);
    var lo = Infinity, hi = -Infinity;
    for (var i = 0; i < history.length; i++) {
      lo = Math.min(lo, history[i]);
      hi = Math.max(hi, history[i]);
    }
    var span = hi - lo || 1;
    ctx.strokeStyle = '#202a36';
    ctx.lineWidth = 1;
    for (var g = 1; g < 6; g++) {
      ctx.beginPath();
      ctx.moveTo(0, g * h / 6);
      ctx.lineTo(w, g * h / 6);
      ctx.stroke();
    }
    ctx.strokeStyle = '#4fc3f7';
    ctx.lineWidth = 1.5;
    ctx.beginPath();
    for (var j = 0; j < history.length; j++) {
      var x = j * w / (HISTORY - 1);
      var y = h - 10 - (history[j] - lo) / span * (h - 20);
      if (j === 0) ctx.moveTo(x, y); else ctx.lineTo(x, y);
    }
    ctx.stroke();
    ctx.fillStyle = '#d8dee6';
    ctx.fillText(history[history.length - 1].toFixed(4), w - 70, 16);
  }

  setInterval(tick, PERIOD_MS);
  tick();
})();
