// The map page: the current recording's track in two lines (blue up to the
// current point, red after it), the position marker and the G-sensor event
// pins. The program calls the page functions below by name; the page calls
// the program through window.external (a QWebChannel object). Every call
// into the program is asynchronous: its answer arrives in a callback.
"use strict";

var CON_START = 0, CON_WAIT = 1, CON_COMP = 2;
var isinitconnect = CON_START;
var isinit = false;
var lastJpgNum = -1;
var map = null, tileLayer = null, mapsMade = 0, initReported = false;
var gridpoints = [], gridJpgNumList = [], gridSeq = 0;
var line1 = null, line2 = null, posMarker = null;
var MarkerList = [];
var ext = null, connected = false, isShown = false;
var showPeriod = 2000, loadTimeoutMs = 10000, loadTimer = null;
var prevTest = null, nextTest = null;
var DEFAULT_LAT = 35.581048, DEFAULT_LNG = 139.409399;

// kind: letters, pin fill, letter colour
var MarkerKinds = [
  ["H", "FF0000", "00FFFF"], ["AC", "00FF00", "FF00FF"], ["BR", "00FF00", "FF00FF"],
  ["D", "0000FF", "FFFF00"], ["U", "0000FF", "FFFF00"], ["UP", "FFFFFF", "000000"],
  ["DH", "FFFF00", "0000FF"], ["DA", "FF00FF", "00FF00"], ["DB", "00FFFF", "FF0000"]
];

function field(name) {
  var e = document.getElementsByName(name)[0];
  return e ? e.value : "";
}

function OnPageLoad() {
  var q = /[?&]period=(\d+)/.exec(location.search);
  if (q) showPeriod = Number(q[1]);
  var t = /[?&]loadTimeout=(\d+)/.exec(location.search);
  if (t) loadTimeoutMs = Number(t[1]);
  lastJpgNum = -1;
  prevTest = function (p, pos) { return p.ipos >= pos; };
  nextTest = function (p, pos) { return p.ipos <= pos; };
  new QWebChannel(qt.webChannelTransport, function (channel) {
    ext = channel.objects.external;
    RefreshAnswers();
    show();
  });
}

// The program's answers that the page keeps at hand between calls.
function RefreshAnswers() {
  if (!ext) return;
  ext.JS2C_ConnectTest(function (r) {
    var was = connected;
    connected = !!r;
    if (connected && !was && isinitconnect == CON_START) ConnectTest();
    if (!connected && was) ConnectTest();
  });
  ext.JS2C_IsShow(function (r) { isShown = !!r; });
}

function show() {
  RefreshAnswers();
  var x = Number(field("map_x")), y = Number(field("map_y"));
  if (!isinit) {
    ConnectTest();
    field("map_showInfo");
    isinit = true;
  } else if (ConnectTest() == CON_COMP) {
    var status = field("map_status").toLowerCase();
    if (isShown && status != "pause" && status != "stop" && ((x != 0 && y != 0) || lastJpgNum == -1))
      CreateMaker(status != "running");
  }
  setTimeout(show, showPeriod);
}

function ConnectTest() {
  if (connected) {
    if (isinitconnect == CON_START && ext) {
      isinitconnect = CON_WAIT;
      // A map that does not come up in time is asked for again later.
      loadTimer = setTimeout(function () {
        if (isinitconnect == CON_WAIT) {
          isinitconnect = CON_START;
          if (ext) ext.DebugView("map page: the map did not load in time");
        }
      }, loadTimeoutMs);
      ext.JS2C_GetMapURL(function (url) { loadLibs(url); });
    }
    return isinitconnect;
  }
  if (isinitconnect == CON_COMP && map && tileLayer) map.removeLayer(tileLayer);
  isinitconnect = CON_START;
  return isinitconnect;
}

function NumberOr(text, def) {
  var v = Number(text);
  return text === "" || !isFinite(v) ? def : v;
}

// The map is made once; a reconnection only brings the tiles back.
function loadLibs(url) {
  if (isinitconnect != CON_WAIT || typeof L === "undefined") return;
  window.onerror = function () { return true; };
  if (!map) {
    var lat = NumberOr(field("start_lat"), DEFAULT_LAT), lng = NumberOr(field("start_lng"), DEFAULT_LNG);
    map = L.map("map_canvas", { zoom: 16, center: [lat, lng], fadeAnimation: false, zoomAnimation: false });
    map.attributionControl.setPrefix("Leaflet");
    mapsMade++;
  }
  if (!map) return;
  if (!tileLayer) tileLayer = L.tileLayer(url, { maxZoom: 19, attribution: "&copy; OpenStreetMap contributors" });
  else tileLayer.setUrl(url);
  if (!map.hasLayer(tileLayer)) tileLayer.addTo(map);
  clearTimeout(loadTimer);
  isinitconnect = CON_COMP;
  if (!initReported) {
    initReported = true;
    ext.JS2C_OnInitHtml();
  } else {
    CreateMaker(true);
  }
}

function Createline() {
  return;
}

function CreateGridLine(grid, start, free) {
  if (ConnectTest() != CON_COMP) {
    ext.JS2C_OnInvalidPos(false);
    return;
  }
  lastJpgNum = -1;
  gridpoints = [];
  gridJpgNumList = [];
  var seq = ++gridSeq;
  ext.JS2C_GetGridData(String(grid), function (arr) {
    if (seq != gridSeq) return;  // a newer grid was asked for meanwhile
    if (arr.length > 1) {
      for (var i = 0; i + 2 < arr.length; i += 3) {
        gridpoints.push([Number(arr[i]), Number(arr[i + 1])]);
        gridJpgNumList.push(Number(arr[i + 2]));
      }
    }
    CreateMaker(free);
  });
}

function CreateMaker(free) {
  if (ConnectTest() != CON_COMP) return;
  if (Number(field("flag_draw")) != 1) return;
  ext.JS2C_GetrecMidindx(function () {});
  ext.JS2C_GetRelJpgNum(function (text) { DrawSplit(Number(text), free); });
}

function DrawSplit(cur, free) {
  lastJpgNum = cur;
  var n = gridpoints.length, i = -1;
  for (var k = 0; k < n; ++k) {
    if (gridJpgNumList[k] >= cur) { i = k; break; }
  }
  if (i < 0) i = n - 1;
  if (line1) map.removeLayer(line1);
  if (line2) map.removeLayer(line2);
  line1 = line2 = null;
  if (n > 0) {
    line1 = L.polyline(gridpoints.slice(0, i + 1), { color: "#0000FF", opacity: 1.0, weight: 3, interactive: false }).addTo(map);
    line2 = L.polyline(gridpoints.slice(i), { color: "#FF0000", opacity: 0.5, weight: 3, interactive: false }).addTo(map);
  }
  // The grid holds fixes only: any point is a position, wherever it lies.
  if (i < 0) {
    ext.JS2C_OnInvalidPos(false);
    return;
  }
  ext.JS2C_IsShow(function (s) { ext.JS2C_OnInvalidPos(!!s); });
  var p = gridpoints[i];
  if (!free) map.panTo(p, { animate: false });
  if (posMarker) map.removeLayer(posMarker);
  posMarker = L.marker(p, { interactive: false }).addTo(map);
}

function PinIcon(kind) {
  var k = MarkerKinds[kind] || ["?", "808080", "000000"];
  var svg = '<svg xmlns="http://www.w3.org/2000/svg" width="24" height="36" viewBox="0 0 24 36">' +
    '<path d="M12 35 C12 35 1 20 1 12 A11 11 0 0 1 23 12 C23 20 12 35 12 35 Z" fill="#' + k[1] +
    '" stroke="#000" stroke-width="1"/>' +
    '<text x="12" y="16" text-anchor="middle" font-family="Arial" font-weight="bold" font-size="' +
    (k[0].length > 1 ? 9 : 12) + '" fill="#' + k[2] + '">' + k[0] + "</text></svg>";
  return L.divIcon({ html: svg, className: "ke-pin", iconSize: [24, 36], iconAnchor: [12, 35] });
}

function AddCrashPos(kind, levelx, levely, levelz, ifile, igrid, ipos, lat, lng, valid, speed, direction) {
  var point = { marker: null, lat: lat, lng: lng, valid: valid, speed: speed, direction: direction,
    levelx: levelx, levely: levely, levelz: levelz, ifile: ifile, igrid: igrid, ipos: ipos };
  MarkerList.push(point);
  // A mark without a fix has no place on the map; it still counts in the list.
  if (ConnectTest() == CON_COMP && valid == 1) {
    ext.JS2C_GetMarkName(kind, function (name) {
      if (MarkerList.indexOf(point) < 0) return;
      var m = L.marker([lat, lng], {
        title: name + "(" + levelx + "," + levely + "," + levelz + ")G\nat (" + lat + ", " + lng + ")",
        icon: PinIcon(kind)
      });
      m.on("click", function () { SetCrashPos(point, point.ipos, null); });
      m.addTo(map);
      point.marker = m;
    });
  }
}

function ClearCrashPos() {
  for (var i = 0; i < MarkerList.length; ++i) {
    if (MarkerList[i].marker && map) map.removeLayer(MarkerList[i].marker);
  }
  MarkerList = [];
}

function SetCrashPos(point, pos, test) {
  if (test && test(point, pos)) return true;
  ext.JS2C_OnClickCrashPoint(point.ifile, point.igrid, point.ipos, point.valid, point.lat, point.lng,
    point.speed, point.direction, function () {
      if (point.valid == 1 && ConnectTest() == CON_COMP) CreateMaker(false);
    });
  return false;
}

function GetCrashPos(pos, direction) {
  var n = MarkerList.length, k;
  if (direction == 0) {
    for (k = n - 1; k >= 0; --k) if (!SetCrashPos(MarkerList[k], pos, prevTest)) return;
    if (n > 0) SetCrashPos(MarkerList[n - 1], pos, null);
  } else {
    for (k = 0; k < n; ++k) if (!SetCrashPos(MarkerList[k], pos, nextTest)) return;
    if (n > 0) SetCrashPos(MarkerList[0], pos, null);
  }
}

// What the page shows now, for the program's own checks.
function KeState() {
  return {
    state: isinitconnect, mapsMade: mapsMade, lastJpgNum: lastJpgNum, points: gridpoints.length,
    marker: posMarker ? [posMarker.getLatLng().lat, posMarker.getLatLng().lng] : null,
    markers: MarkerList.length,
    pins: MarkerList.filter(function (p) { return p.marker != null; }).length,
    center: map ? [map.getCenter().lat, map.getCenter().lng] : null,
    line1: line1 ? line1.getLatLngs().length : 0, line2: line2 ? line2.getLatLngs().length : 0
  };
}
