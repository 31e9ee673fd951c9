package main

import (
	"encoding/hex"
	"encoding/json"
	"io"
	"net/http"
	"sort"
	"strconv"
	"time"

	"github.com/gorilla/websocket"

	rs "plimo/roomsignal"
)

// The routes tests drive the server with. Each names its participant by identity (and by room,
// where the same identity is in several).
func (s *server) routeControl(mux *http.ServeMux) {
	mux.HandleFunc("/control/participants", s.listParticipants)
	mux.HandleFunc("/control/handshakes", func(w http.ResponseWriter, r *http.Request) {
		s.mu.Lock()
		defer s.mu.Unlock()
		writeJSON(w, s.handshakes)
	})
	mux.HandleFunc("/control/settings", func(w http.ResponseWriter, r *http.Request) {
		var body struct {
			IceServers   []*rs.ICEServer `json:"ice_servers"`
			PingInterval *int32          `json:"ping_interval"`
			PingTimeout  *int32          `json:"ping_timeout"`
		}
		if err := json.NewDecoder(r.Body).Decode(&body); err != nil {
			http.Error(w, err.Error(), http.StatusBadRequest)
			return
		}
		s.mu.Lock()
		defer s.mu.Unlock()
		if body.IceServers != nil {
			s.iceServers = body.IceServers
		}
		if body.PingInterval != nil {
			s.pingInterval = *body.PingInterval
		}
		if body.PingTimeout != nil {
			s.pingTimeout = *body.PingTimeout
		}
		writeJSON(w, map[string]bool{"ok": true})
	})
	s.participantRoute(mux, "/control/drop", func(p *participant, r *http.Request) {
		// As a network loss: no leave, the session stays for a resume (its reader lets go of it).
		if p.conn != nil {
			p.conn.close()
		}
	})
	s.participantRoute(mux, "/control/forget", func(p *participant, r *http.Request) {
		// As a server that restarted: the session is gone without a word, and a resume is refused.
		delete(p.room.participants, p.sid)
		p.leftRoom = true
		if p.conn != nil {
			p.conn.close()
			p.conn = nil
		}
	})
	s.participantRoute(mux, "/control/stall", func(p *participant, r *http.Request) {
		// The websocket stays open and nothing more is sent on it, pongs included.
		p.stalled = true
	})
	s.participantRoute(mux, "/control/remove", func(p *participant, r *http.Request) {
		reason := rs.DisconnectReason_PARTICIPANT_REMOVED
		s.removeLocked(p, &reason)
	})
	s.participantRoute(mux, "/control/delete_room", func(p *participant, r *http.Request) {
		reason := rs.DisconnectReason_ROOM_DELETED
		for _, other := range p.room.participants {
			s.removeLocked(other, &reason)
		}
		delete(s.rooms, p.room.name)
	})
	s.participantRoute(mux, "/control/mute", func(p *participant, r *http.Request) {
		muted := r.URL.Query().Get("muted") != "0"
		for _, t := range p.tracks {
			if t.info.Muted == muted {
				continue
			}
			t.info.Muted = muted
			s.send(p, &rs.SignalResponse{Message: &rs.SignalResponse_Mute{Mute: &rs.MuteTrackRequest{
				Sid: t.info.Sid, Muted: muted}}})
		}
		s.broadcast(p, rs.ParticipantInfo_ACTIVE)
	})
	s.participantRoute(mux, "/control/speaking", func(p *participant, r *http.Request) {
		// Stands in for the audio level of a participant that sends no media.
		level, _ := strconv.ParseFloat(r.URL.Query().Get("level"), 32)
		s.setSpeaker(p.room, p.sid, float32(level))
	})
	s.participantRoute(mux, "/control/inject", func(p *participant, r *http.Request) {
		// The next `count` frames of the participant's tracks, as the subscribers get them, become
		// `hex` (a clear Opus frame when none), followed by the join answer's trailer with `sif=1`.
		payload, err := hex.DecodeString(r.URL.Query().Get("hex"))
		if err != nil || len(payload) == 0 {
			payload = []byte{0xf8, 0xff, 0xfe}
		}
		if r.URL.Query().Get("sif") == "1" {
			payload = append(append([]byte(nil), payload...), sifTrailer...)
		}
		for _, t := range p.tracks {
			for i := 0; i < atoiOr(r.URL.Query().Get("count"), 50); i++ {
				t.inject = append(t.inject, payload)
			}
		}
	})
	s.participantRoute(mux, "/control/refresh_token", func(p *participant, r *http.Request) {
		s.send(p, &rs.SignalResponse{Message: &rs.SignalResponse_RefreshToken{RefreshToken: r.URL.Query().Get("token")}})
	})
	s.participantRoute(mux, "/control/frame", func(p *participant, r *http.Request) {
		// A raw frame, for the client's handling of what it cannot read.
		if p.conn == nil {
			return
		}
		body, _ := io.ReadAll(r.Body)
		switch r.URL.Query().Get("kind") {
		case "text":
			p.conn.write(websocket.TextMessage, body)
		case "big":
			p.conn.write(websocket.BinaryMessage, make([]byte, atoiOr(r.URL.Query().Get("bytes"), 2<<20)))
		default:
			p.conn.write(websocket.BinaryMessage, body)
		}
	})
	go s.speakerLoop()
}

func (s *server) participantRoute(mux *http.ServeMux, path string, act func(*participant, *http.Request)) {
	mux.HandleFunc(path, func(w http.ResponseWriter, r *http.Request) {
		s.mu.Lock()
		defer s.mu.Unlock()
		p := s.byIdentity(r.URL.Query().Get("identity"), r.URL.Query().Get("room"))
		if p == nil {
			http.Error(w, "no such participant", http.StatusNotFound)
			return
		}
		act(p, r)
		writeJSON(w, map[string]bool{"ok": true})
	})
}

type trackView struct {
	Sid        string `json:"sid"`
	Name       string `json:"name"`
	Encryption string `json:"encryption"`
	Muted      bool   `json:"muted"`
	DisableRed bool   `json:"disable_red"`
	Packets    int    `json:"packets"`
	Trailered  int    `json:"trailered"`
	Injected   int    `json:"injected"`
	KeyIndex   int    `json:"key_index"`
}

type participantView struct {
	Identity  string      `json:"identity"`
	Sid       string      `json:"sid"`
	Room      string      `json:"room"`
	Connected bool        `json:"connected"`
	Pings     int         `json:"pings"`
	Tracks    []trackView `json:"tracks"`
}

func (s *server) listParticipants(w http.ResponseWriter, r *http.Request) {
	s.mu.Lock()
	defer s.mu.Unlock()
	views := []participantView{}
	for _, rm := range s.rooms {
		for _, p := range rm.participants {
			view := participantView{Identity: p.identity, Sid: p.sid, Room: rm.name, Connected: p.conn != nil,
				Pings: p.pings, Tracks: []trackView{}}
			for _, t := range p.tracks {
				view.Tracks = append(view.Tracks, trackView{Sid: t.info.Sid, Name: t.info.Name,
					Encryption: t.info.Encryption.String(), Muted: t.info.Muted, DisableRed: t.info.DisableRed,
					Packets: t.packets, Trailered: t.trailered, Injected: t.injected, KeyIndex: t.keyIndex})
			}
			views = append(views, view)
		}
	}
	sort.Slice(views, func(i, j int) bool { return views[i].Identity < views[j].Identity })
	writeJSON(w, views)
}

// setSpeaker records a participant's level (0: silent) and tells the room when its state changed.
func (s *server) setSpeaker(rm *room, sid string, level float32) {
	_, was := rm.speakers[sid]
	active := level > 0
	if active {
		rm.speakers[sid] = level
	} else {
		delete(rm.speakers, sid)
	}
	if was == active && !active {
		return
	}
	change := &rs.SpeakersChanged{Speakers: []*rs.SpeakerInfo{{Sid: sid, Level: level, Active: active}}}
	for _, p := range rm.participants {
		s.send(p, &rs.SignalResponse{Message: &rs.SignalResponse_SpeakersChanged{SpeakersChanged: change}})
	}
}

// speakerLoop turns the audio levels of the forwarded packets into speaker changes.
func (s *server) speakerLoop() {
	for range time.Tick(300 * time.Millisecond) {
		s.mu.Lock()
		for _, rm := range s.rooms {
			for _, p := range rm.participants {
				loudest := -1
				carriedLevels := false
				for _, t := range p.tracks {
					carriedLevels = carriedLevels || !t.lastLevelAt.IsZero()
					if t.info.Muted || time.Since(t.lastLevelAt) > time.Second || len(t.audioLevels) == 0 {
						continue
					}
					sum := 0
					for _, l := range t.audioLevels {
						sum += l
					}
					// dBov below zero: 0 the loudest, 127 silence.
					if avg := sum / len(t.audioLevels); loudest < 0 || avg < loudest {
						loudest = avg
					}
				}
				// A participant whose tracks never carried levels is a speaker through the control
				// route only; one whose tracks went muted or quiet speaks no more.
				if loudest < 0 && !carriedLevels {
					continue
				}
				level := float32(0)
				if loudest >= 0 && loudest < 50 {
					level = 1 - float32(loudest)/127
				}
				_, was := rm.speakers[p.sid]
				if was != (level > 0) {
					s.setSpeaker(rm, p.sid, level)
				}
			}
		}
		s.mu.Unlock()
	}
}

func writeJSON(w http.ResponseWriter, value interface{}) {
	w.Header().Set("Content-Type", "application/json")
	_ = json.NewEncoder(w).Encode(value)
}
