package main

import (
	"bytes"
	"encoding/json"
	"log"
	"net/http"
	"time"
)

// Room events told to the service that issues the join tokens, as the media service's webhooks
// do: "participant_left" once a participant's session has ended for good (it left, was removed,
// timed out or its room was deleted). A session ended by a newer join under the same identity is
// not told: that identity is still in the room. Events go out one at a time, in order.
type webhook struct {
	url   string
	queue chan []byte
}

type webhookRoom struct {
	Name string `json:"name"`
	Sid  string `json:"sid"`
}

type webhookParticipant struct {
	Identity string `json:"identity"`
	Sid      string `json:"sid"`
}

type webhookEvent struct {
	Event       string             `json:"event"`
	Room        webhookRoom        `json:"room"`
	Participant webhookParticipant `json:"participant"`
	Reason      string             `json:"reason,omitempty"`
	CreatedAt   int64              `json:"created_at"`
}

func newWebhook(url string) *webhook {
	if url == "" {
		return nil
	}
	w := &webhook{url: url, queue: make(chan []byte, 1024)}
	go w.run()
	return w
}

func (w *webhook) participantLeft(p *participant, reason string) {
	if w == nil {
		return
	}
	body, _ := json.Marshal(webhookEvent{Event: "participant_left", Room: webhookRoom{Name: p.room.name, Sid: p.room.sid},
		Participant: webhookParticipant{Identity: p.identity, Sid: p.sid}, Reason: reason, CreatedAt: time.Now().Unix()})
	select {
	case w.queue <- body:
	default:
		log.Printf("webhook: queue full, %s leaving %s not told", p.identity, p.room.name)
	}
}

func (w *webhook) run() {
	client := &http.Client{Timeout: 5 * time.Second}
	for body := range w.queue {
		response, err := client.Post(w.url, "application/json", bytes.NewReader(body))
		if err != nil {
			log.Printf("webhook: %v", err)
			continue
		}
		response.Body.Close()
		if response.StatusCode >= 300 {
			log.Printf("webhook: %s answered %d", w.url, response.StatusCode)
		}
	}
}
