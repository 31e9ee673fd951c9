package main

import (
	"fmt"
	"log"
	"net/http"
	"strconv"
	"sync"
	"time"

	"github.com/gorilla/websocket"
	"github.com/pion/webrtc/v3"
	"google.golang.org/protobuf/proto"

	rs "plimo/roomsignal"
)

// One published track: its announcement and the forwarding track subscribers receive.
type track struct {
	info      *rs.TrackInfo
	cid       string
	local     *webrtc.TrackLocalStaticRTP
	packets   int
	trailered int
	injected  int
	// The key index of the last payload with the trailer; -1 before one.
	keyIndex    int
	audioLevels []int
	lastLevelAt time.Time
	// Payloads the server puts in place of the next forwarded ones (a server injecting frames).
	inject [][]byte
}

// The trailer the join answer names for frames the server injects itself. Clients must not take
// it as a reason to play a clear frame in an encrypted room.
var sifTrailer = []byte("PLIMO-SIF")

type participant struct {
	sid      string
	identity string
	room     *room
	version  uint32
	tracks   map[string]*track // by sid
	conn     *signalConn
	media    *media
	pings    int
	stalled  bool
	leftRoom bool
}

type room struct {
	name         string
	sid          string
	participants map[string]*participant // by sid
	speakers     map[string]float32      // active speakers by participant sid
}

type handshake struct {
	Identity  string `json:"identity"`
	Reconnect bool   `json:"reconnect"`
	Sid       string `json:"sid"`
	Token     string `json:"token"`
	Protocol  string `json:"protocol"`
	AutoSub   string `json:"auto_subscribe"`
}

type server struct {
	mu           sync.Mutex
	verbose      bool
	rooms        map[string]*room
	iceServers   []*rs.ICEServer
	pingInterval int32
	pingTimeout  int32
	handshakes   []handshake
	next         int
	upgrader     websocket.Upgrader
	hook         *webhook
}

func newServer(verbose bool) *server {
	return &server{verbose: verbose, rooms: map[string]*room{}, pingInterval: 5, pingTimeout: 15,
		upgrader: websocket.Upgrader{CheckOrigin: func(*http.Request) bool { return true }}}
}

func (s *server) newSid(prefix string) string {
	s.next++
	return fmt.Sprintf("%s_%06d", prefix, s.next)
}

// One websocket and its writer: frames go out in the order they were queued, and a close queued
// after a leave goes out after it.
type outgoing struct {
	kind  int
	data  []byte
	close bool
}

type signalConn struct {
	ws   *websocket.Conn
	out  chan outgoing
	done chan struct{}
	once sync.Once
}

func newSignalConn(ws *websocket.Conn) *signalConn {
	c := &signalConn{ws: ws, out: make(chan outgoing, 1024), done: make(chan struct{})}
	go c.writer()
	return c
}

func (c *signalConn) writer() {
	for {
		select {
		case <-c.done:
			return
		case f := <-c.out:
			_ = c.ws.SetWriteDeadline(time.Now().Add(5 * time.Second))
			if f.close {
				_ = c.ws.WriteMessage(websocket.CloseMessage, websocket.FormatCloseMessage(websocket.CloseNormalClosure, ""))
				c.close()
				return
			}
			if err := c.ws.WriteMessage(f.kind, f.data); err != nil {
				c.close()
				return
			}
		}
	}
}

func (c *signalConn) write(kind int, data []byte) {
	select {
	case c.out <- outgoing{kind: kind, data: data}:
	case <-c.done:
	default:
		// A reader that stopped reading loses its connection rather than the server its memory.
		c.close()
	}
}

// closeAfterQueued closes once what was queued before has gone out.
func (c *signalConn) closeAfterQueued() {
	select {
	case c.out <- outgoing{close: true}:
	case <-c.done:
	default:
		c.close()
	}
}

func (c *signalConn) close() {
	c.once.Do(func() {
		close(c.done)
		_ = c.ws.Close()
	})
}

// send queues a response to a participant; callers hold s.mu.
func (s *server) send(p *participant, response *rs.SignalResponse) {
	if p.conn == nil || p.stalled {
		return
	}
	data, err := proto.Marshal(response)
	if err != nil {
		log.Printf("marshal: %v", err)
		return
	}
	if s.verbose {
		log.Printf("-> %s %T", p.identity, response.Message)
	}
	p.conn.write(websocket.BinaryMessage, data)
}

func (s *server) infoOf(p *participant, state rs.ParticipantInfo_State) *rs.ParticipantInfo {
	info := &rs.ParticipantInfo{Sid: p.sid, Identity: p.identity, State: state, Version: p.version,
		IsPublisher: len(p.tracks) > 0}
	for _, t := range p.tracks {
		info.Tracks = append(info.Tracks, t.info)
	}
	return info
}

// broadcast tells everyone in the room but `p` of p's new state.
func (s *server) broadcast(p *participant, state rs.ParticipantInfo_State) {
	p.version++
	info := s.infoOf(p, state)
	for _, other := range p.room.participants {
		if other != p {
			s.send(other, &rs.SignalResponse{Message: &rs.SignalResponse_Update{Update: &rs.ParticipantUpdate{
				Participants: []*rs.ParticipantInfo{info}}}})
		}
	}
}

// removeLocked ends a participant's session, telling it why when `reason` is not nil.
func (s *server) removeLocked(p *participant, reason *rs.DisconnectReason) {
	if p.leftRoom {
		return
	}
	p.leftRoom = true
	if reason != nil {
		s.send(p, &rs.SignalResponse{Message: &rs.SignalResponse_Leave{Leave: &rs.LeaveRequest{
			Reason: *reason, Action: rs.LeaveRequest_DISCONNECT}}})
	}
	delete(p.room.participants, p.sid)
	delete(p.room.speakers, p.sid)
	if reason == nil {
		s.hook.participantLeft(p, "")
	} else if *reason != rs.DisconnectReason_DUPLICATE_IDENTITY {
		s.hook.participantLeft(p, reason.String())
	}
	for _, t := range p.tracks {
		for _, other := range p.room.participants {
			if other.media != nil {
				other.media.unsubscribe(t)
			}
		}
	}
	s.broadcast(p, rs.ParticipantInfo_DISCONNECTED)
	if p.conn != nil {
		p.conn.closeAfterQueued()
	}
	if p.media != nil {
		go p.media.close()
	}
	p.conn, p.media = nil, nil
}

func (s *server) serveSignal(w http.ResponseWriter, r *http.Request) {
	q := r.URL.Query()
	token := q.Get("access_token")
	c, err := readToken(token)
	if err != nil {
		http.Error(w, "invalid token", http.StatusUnauthorized)
		return
	}
	reconnect := q.Get("reconnect") == "1"
	ws, err := s.upgrader.Upgrade(w, r, nil)
	if err != nil {
		return
	}
	conn := newSignalConn(ws)
	s.mu.Lock()
	s.handshakes = append(s.handshakes, handshake{Identity: c.Sub, Reconnect: reconnect, Sid: q.Get("sid"),
		Token: token, Protocol: q.Get("protocol"), AutoSub: q.Get("auto_subscribe")})
	var p *participant
	if reconnect {
		p = s.resumeLocked(c, q.Get("sid"), conn)
	} else {
		p = s.joinLocked(c, conn)
	}
	s.mu.Unlock()
	if p == nil {
		return
	}
	s.readLoop(p, conn)
}

func (s *server) joinLocked(c claims, conn *signalConn) *participant {
	rm := s.rooms[c.Video.Room]
	if rm == nil {
		rm = &room{name: c.Video.Room, sid: s.newSid("RM"), participants: map[string]*participant{},
			speakers: map[string]float32{}}
		s.rooms[c.Video.Room] = rm
	}
	for _, old := range rm.participants {
		if old.identity == c.Sub {
			reason := rs.DisconnectReason_DUPLICATE_IDENTITY
			s.removeLocked(old, &reason)
		}
	}
	p := &participant{sid: s.newSid("PA"), identity: c.Sub, room: rm, version: 1, tracks: map[string]*track{}, conn: conn}
	join := &rs.JoinResponse{
		Room:          &rs.Room{Sid: rm.sid, Name: rm.name, NumParticipants: uint32(len(rm.participants) + 1)},
		Participant:   s.infoOf(p, rs.ParticipantInfo_JOINED),
		IceServers:    s.iceServers,
		PingInterval:  s.pingInterval,
		PingTimeout:   s.pingTimeout,
		ServerVersion: "room-media-double",
		SifTrailer:    sifTrailer,
	}
	for _, other := range rm.participants {
		join.OtherParticipants = append(join.OtherParticipants, s.infoOf(other, rs.ParticipantInfo_ACTIVE))
	}
	rm.participants[p.sid] = p
	s.send(p, &rs.SignalResponse{Message: &rs.SignalResponse_Join{Join: join}})
	s.broadcast(p, rs.ParticipantInfo_ACTIVE)
	// Speaker changes are told as they happen: a newcomer hears who speaks already.
	if len(rm.speakers) > 0 {
		current := &rs.SpeakersChanged{}
		for sid, level := range rm.speakers {
			current.Speakers = append(current.Speakers, &rs.SpeakerInfo{Sid: sid, Level: level, Active: true})
		}
		s.send(p, &rs.SignalResponse{Message: &rs.SignalResponse_SpeakersChanged{SpeakersChanged: current}})
	}
	return p
}

func (s *server) resumeLocked(c claims, sid string, conn *signalConn) *participant {
	var p *participant
	if rm := s.rooms[c.Video.Room]; rm != nil {
		p = rm.participants[sid]
	}
	if p == nil || p.identity != c.Sub {
		// A session the server does not know cannot be resumed.
		data, _ := proto.Marshal(&rs.SignalResponse{Message: &rs.SignalResponse_Leave{Leave: &rs.LeaveRequest{
			Reason: rs.DisconnectReason_STATE_MISMATCH, Action: rs.LeaveRequest_RECONNECT}}})
		conn.write(websocket.BinaryMessage, data)
		conn.closeAfterQueued()
		return nil
	}
	if p.conn != nil {
		p.conn.close()
	}
	p.conn = conn
	p.stalled = false
	s.send(p, &rs.SignalResponse{Message: &rs.SignalResponse_Reconnect{Reconnect: &rs.ReconnectResponse{
		IceServers: s.iceServers}}})
	return p
}

func (s *server) readLoop(p *participant, conn *signalConn) {
	conn.ws.SetReadLimit(1 << 20)
	for {
		kind, data, err := conn.ws.ReadMessage()
		if err != nil {
			break
		}
		if kind != websocket.BinaryMessage {
			continue
		}
		var request rs.SignalRequest
		if err := proto.Unmarshal(data, &request); err != nil {
			log.Printf("%s: a request that does not parse", p.identity)
			continue
		}
		s.mu.Lock()
		if p.conn == conn && !p.leftRoom {
			s.handle(p, &request)
		}
		s.mu.Unlock()
	}
	conn.close()
	// A lost websocket keeps the participant for a resume, for a while.
	s.mu.Lock()
	defer s.mu.Unlock()
	if p.conn != conn {
		return
	}
	p.conn = nil
	time.AfterFunc(departureTimeout, func() {
		s.mu.Lock()
		defer s.mu.Unlock()
		if p.conn == nil && !p.leftRoom {
			reason := rs.DisconnectReason_CONNECTION_TIMEOUT
			s.removeLocked(p, &reason)
		}
	})
}

// How long a participant whose websocket was lost stays in the room without resuming.
const departureTimeout = 20 * time.Second

func (s *server) handle(p *participant, request *rs.SignalRequest) {
	if s.verbose {
		log.Printf("<- %s %T", p.identity, request.Message)
	}
	switch m := request.Message.(type) {
	case *rs.SignalRequest_PingReq:
		p.pings++
		if !p.stalled {
			s.send(p, &rs.SignalResponse{Message: &rs.SignalResponse_PongResp{PongResp: &rs.Pong{
				LastPingTimestamp: m.PingReq.Timestamp, Timestamp: time.Now().UnixMilli()}}})
		}
	case *rs.SignalRequest_Ping:
		p.pings++
		s.send(p, &rs.SignalResponse{Message: &rs.SignalResponse_Pong{Pong: time.Now().UnixMilli()}})
	case *rs.SignalRequest_AddTrack:
		s.addTrack(p, m.AddTrack)
	case *rs.SignalRequest_Mute:
		if t := p.tracks[m.Mute.Sid]; t != nil && t.info.Muted != m.Mute.Muted {
			t.info.Muted = m.Mute.Muted
			s.broadcast(p, rs.ParticipantInfo_ACTIVE)
		}
	case *rs.SignalRequest_Offer:
		s.mediaOf(p).publisherOffer(m.Offer.Sdp)
	case *rs.SignalRequest_Answer:
		s.mediaOf(p).subscriberAnswer(m.Answer.Sdp)
	case *rs.SignalRequest_Trickle:
		s.mediaOf(p).addCandidate(m.Trickle.Target, m.Trickle.CandidateInit)
	case *rs.SignalRequest_Subscription:
		s.subscription(p, m.Subscription)
	case *rs.SignalRequest_TrackSetting:
		for _, sid := range m.TrackSetting.TrackSids {
			s.mediaOf(p).setPaused(sid, m.TrackSetting.Disabled)
		}
	case *rs.SignalRequest_Leave:
		s.removeLocked(p, nil)
	}
}

func (s *server) addTrack(p *participant, add *rs.AddTrackRequest) {
	sid := s.newSid("TR")
	local, err := webrtc.NewTrackLocalStaticRTP(webrtc.RTPCodecCapability{MimeType: webrtc.MimeTypeOpus,
		ClockRate: 48000, Channels: 2}, sid, p.sid)
	if err != nil {
		log.Printf("track: %v", err)
		return
	}
	info := &rs.TrackInfo{Sid: sid, Type: add.Type, Name: add.Name, Muted: add.Muted, Source: add.Source,
		MimeType: webrtc.MimeTypeOpus, DisableRed: add.DisableRed, Encryption: add.Encryption, Stream: add.Stream}
	p.tracks[sid] = &track{info: info, cid: add.Cid, local: local, keyIndex: -1}
	s.send(p, &rs.SignalResponse{Message: &rs.SignalResponse_TrackPublished{TrackPublished: &rs.TrackPublishedResponse{
		Cid: add.Cid, Track: info}}})
	s.broadcast(p, rs.ParticipantInfo_ACTIVE)
}

func (s *server) findTrack(rm *room, sid string) (*participant, *track) {
	for _, owner := range rm.participants {
		if t := owner.tracks[sid]; t != nil {
			return owner, t
		}
	}
	return nil, nil
}

func (s *server) subscription(p *participant, update *rs.UpdateSubscription) {
	for _, sid := range update.TrackSids {
		owner, t := s.findTrack(p.room, sid)
		if t == nil || owner == p {
			s.send(p, &rs.SignalResponse{Message: &rs.SignalResponse_SubscriptionResponse{
				SubscriptionResponse: &rs.SubscriptionResponse{TrackSid: sid, Err: rs.SubscriptionError_SE_TRACK_NOTFOUND}}})
			continue
		}
		if update.Subscribe {
			s.mediaOf(p).subscribe(t)
		} else {
			s.mediaOf(p).unsubscribe(t)
		}
	}
}

// byIdentity finds a participant, in `roomName` only when it is not empty.
func (s *server) byIdentity(identity, roomName string) *participant {
	for name, rm := range s.rooms {
		if roomName != "" && name != roomName {
			continue
		}
		for _, p := range rm.participants {
			if p.identity == identity {
				return p
			}
		}
	}
	return nil
}

func atoiOr(text string, fallback int) int {
	if v, err := strconv.Atoi(text); err == nil {
		return v
	}
	return fallback
}
