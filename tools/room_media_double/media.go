package main

import (
	"encoding/json"
	"errors"
	"io"
	"log"
	"net"
	"time"

	"github.com/pion/ice/v2"
	"github.com/pion/rtp"
	"github.com/pion/webrtc/v3"

	rs "plimo/roomsignal"
)

const audioLevelURI = "urn:ietf:params:rtp-hdrext:ssrc-audio-level"

// The peer connection factory: Opus, the audio level extension, and loopback IPv4 UDP only.
func newAPI() *webrtc.API {
	engine := &webrtc.MediaEngine{}
	if err := engine.RegisterCodec(webrtc.RTPCodecParameters{
		RTPCodecCapability: webrtc.RTPCodecCapability{MimeType: webrtc.MimeTypeOpus, ClockRate: 48000, Channels: 2,
			SDPFmtpLine: "minptime=10;useinbandfec=1"},
		PayloadType: 111,
	}, webrtc.RTPCodecTypeAudio); err != nil {
		log.Fatal(err)
	}
	if err := engine.RegisterHeaderExtension(webrtc.RTPHeaderExtensionCapability{URI: audioLevelURI},
		webrtc.RTPCodecTypeAudio); err != nil {
		log.Fatal(err)
	}
	settings := webrtc.SettingEngine{}
	settings.SetInterfaceFilter(func(name string) bool { return name == "lo" })
	settings.SetIPFilter(func(ip net.IP) bool { return ip.IsLoopback() && ip.To4() != nil })
	settings.SetNetworkTypes([]webrtc.NetworkType{webrtc.NetworkTypeUDP4})
	settings.SetIncludeLoopbackCandidate(true)
	settings.SetICEMulticastDNSMode(ice.MulticastDNSModeDisabled)
	return webrtc.NewAPI(webrtc.WithMediaEngine(engine), webrtc.WithSettingEngine(settings))
}

var peerAPI = newAPI()

// A participant's two peer connections. Every method is called with the server's lock held; the
// peer connections' own callbacks take it themselves, from their goroutines.
type media struct {
	s           *server
	p           *participant
	publisher   *webrtc.PeerConnection
	subscriber  *webrtc.PeerConnection
	senders     map[string]*webrtc.RTPSender // by track sid
	paused      map[string]bool
	offering    bool // a subscriber offer waits for its answer
	renegotiate bool // and another one is due after it
}

func (s *server) mediaOf(p *participant) *media {
	if p.media == nil {
		p.media = &media{s: s, p: p, senders: map[string]*webrtc.RTPSender{}, paused: map[string]bool{}}
	}
	return p.media
}

func (m *media) newPeer(target rs.SignalTarget) (*webrtc.PeerConnection, error) {
	pc, err := peerAPI.NewPeerConnection(webrtc.Configuration{})
	if err != nil {
		return nil, err
	}
	pc.OnICECandidate(func(c *webrtc.ICECandidate) {
		if c == nil {
			return
		}
		init, _ := json.Marshal(c.ToJSON())
		go func() {
			m.s.mu.Lock()
			defer m.s.mu.Unlock()
			if m.p.media == m {
				m.s.send(m.p, &rs.SignalResponse{Message: &rs.SignalResponse_Trickle{Trickle: &rs.TrickleRequest{
					CandidateInit: string(init), Target: target}}})
			}
		}()
	})
	return pc, nil
}

func (m *media) publisherOffer(sdp string) {
	if m.publisher == nil {
		pc, err := m.newPeer(rs.SignalTarget_PUBLISHER)
		if err != nil {
			log.Printf("publisher: %v", err)
			return
		}
		pc.OnTrack(m.onTrack)
		m.publisher = pc
	}
	pc := m.publisher
	if err := pc.SetRemoteDescription(webrtc.SessionDescription{Type: webrtc.SDPTypeOffer, SDP: sdp}); err != nil {
		log.Printf("%s: publisher offer: %v", m.p.identity, err)
		return
	}
	answer, err := pc.CreateAnswer(nil)
	if err == nil {
		err = pc.SetLocalDescription(answer)
	}
	if err != nil {
		log.Printf("%s: publisher answer: %v", m.p.identity, err)
		return
	}
	m.s.send(m.p, &rs.SignalResponse{Message: &rs.SignalResponse_Answer{Answer: &rs.SessionDescription{
		Type: "answer", Sdp: answer.SDP}}})
}

func (m *media) subscriberAnswer(sdp string) {
	if m.subscriber == nil || !m.offering {
		return
	}
	if err := m.subscriber.SetRemoteDescription(webrtc.SessionDescription{Type: webrtc.SDPTypeAnswer, SDP: sdp}); err != nil {
		log.Printf("%s: subscriber answer: %v", m.p.identity, err)
	}
	m.offering = false
	if m.renegotiate {
		m.renegotiate = false
		m.offer()
	}
}

func (m *media) addCandidate(target rs.SignalTarget, candidateInit string) {
	var init webrtc.ICECandidateInit
	if err := json.Unmarshal([]byte(candidateInit), &init); err != nil {
		return
	}
	pc := m.publisher
	if target == rs.SignalTarget_SUBSCRIBER {
		pc = m.subscriber
	}
	if pc != nil && pc.RemoteDescription() != nil {
		_ = pc.AddICECandidate(init)
	}
}

// offer sends the subscriber connection's offer for its current tracks.
func (m *media) offer() {
	if m.offering {
		m.renegotiate = true
		return
	}
	offer, err := m.subscriber.CreateOffer(nil)
	if err == nil {
		err = m.subscriber.SetLocalDescription(offer)
	}
	if err != nil {
		log.Printf("%s: subscriber offer: %v", m.p.identity, err)
		return
	}
	m.offering = true
	m.s.send(m.p, &rs.SignalResponse{Message: &rs.SignalResponse_Offer{Offer: &rs.SessionDescription{
		Type: "offer", Sdp: offer.SDP}}})
}

func (m *media) subscribe(t *track) {
	if m.senders[t.info.Sid] != nil {
		return
	}
	if m.subscriber == nil {
		pc, err := m.newPeer(rs.SignalTarget_SUBSCRIBER)
		if err != nil {
			log.Printf("subscriber: %v", err)
			return
		}
		m.subscriber = pc
	}
	sender, err := m.subscriber.AddTrack(t.local)
	if err != nil {
		log.Printf("%s: subscribe %s: %v", m.p.identity, t.info.Sid, err)
		return
	}
	m.senders[t.info.Sid] = sender
	go func() {
		// The receivers' reports are read and dropped, as the sender needs.
		buffer := make([]byte, 1500)
		for {
			if _, _, err := sender.Read(buffer); err != nil {
				return
			}
		}
	}()
	m.offer()
}

func (m *media) unsubscribe(t *track) {
	sender := m.senders[t.info.Sid]
	if sender == nil {
		return
	}
	delete(m.senders, t.info.Sid)
	_ = m.subscriber.RemoveTrack(sender)
	m.offer()
}

func (m *media) setPaused(sid string, paused bool) {
	sender := m.senders[sid]
	if sender == nil || m.paused[sid] == paused {
		return
	}
	m.paused[sid] = paused
	_, t := m.s.findTrack(m.p.room, sid)
	if paused || t == nil {
		_ = sender.ReplaceTrack(nil)
	} else {
		_ = sender.ReplaceTrack(t.local)
	}
}

func (m *media) close() {
	if m.publisher != nil {
		_ = m.publisher.Close()
	}
	if m.subscriber != nil {
		_ = m.subscriber.Close()
	}
}

// onTrack forwards one published track's RTP to its subscribers, untouched, and follows its audio
// level and whether its payloads carry the frame encryption trailer.
func (m *media) onTrack(remote *webrtc.TrackRemote, receiver *webrtc.RTPReceiver) {
	levelID := 0
	for _, ext := range receiver.GetParameters().HeaderExtensions {
		if ext.URI == audioLevelURI {
			levelID = ext.ID
		}
	}
	m.s.mu.Lock()
	var t *track
	for _, candidate := range m.p.tracks {
		if candidate.cid == remote.ID() {
			t = candidate
		}
	}
	if t == nil {
		// A client whose stream ids differ from its cids: the first track still without media.
		for _, candidate := range m.p.tracks {
			if candidate.packets == 0 {
				t = candidate
				break
			}
		}
	}
	m.s.mu.Unlock()
	if t == nil {
		return
	}
	for {
		packet, _, err := remote.ReadRTP()
		if err != nil {
			if !errors.Is(err, io.EOF) {
				log.Printf("%s: read: %v", m.p.identity, err)
			}
			return
		}
		level := -1
		if levelID != 0 {
			if ext := packet.GetExtension(uint8(levelID)); len(ext) > 0 {
				var audio rtp.AudioLevelExtension
				if audio.Unmarshal(ext) == nil {
					level = int(audio.Level)
				}
			}
		}
		m.s.mu.Lock()
		if len(t.inject) > 0 {
			packet.Payload = t.inject[0]
			t.inject = t.inject[1:]
			t.injected++
		}
		t.packets++
		if hasTrailer(packet.Payload) {
			t.trailered++
			t.keyIndex = int(packet.Payload[len(packet.Payload)-1])
		}
		if level >= 0 {
			t.audioLevels = append(t.audioLevels, level)
			if len(t.audioLevels) > 25 {
				t.audioLevels = t.audioLevels[1:]
			}
			t.lastLevelAt = time.Now()
		}
		m.s.mu.Unlock()
		if err := t.local.WriteRTP(packet); err != nil && !errors.Is(err, io.ErrClosedPipe) {
			return
		}
	}
}

// hasTrailer: the payload ends as an encrypted frame does (tag, 12-byte IV, the IV's length, a key
// index below 16), after at least one clear byte.
func hasTrailer(payload []byte) bool {
	n := len(payload)
	return n >= 1+16+12+2 && payload[n-2] == 12 && payload[n-1] < 16
}
